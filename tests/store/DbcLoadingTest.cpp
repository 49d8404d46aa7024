// DBC loading: the sample folder, the file-name and comment conventions, and files that are broken.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DataStore.h"
#include "LiveFeed.h"
#include "dbc/Dbc.h"

using namespace livefeed;

namespace {

// Stands for a side of a range that has no limit. The loader is expected to leave such a side
// infinite rather than zero, so a Range of -INF to 60 puts a limit on high values only.
constexpr float INF = std::numeric_limits<float>::infinity();

// The live ring holds at least the points asked for (it is rounded up to whole pages).
int liveCapacity(SimpleDataSignal* s) { return s->getDataBufferReference(SimpleDataSignal::LIVE)->getMaxSize(); }

// A one-message file body: "BO_ <id> <name>: <size> ECU" with the given signal lines and comments.
std::string dbcFile(const std::string& body, const std::string& comments = "")
{
    // The body goes in ahead of the comments, so each CM_ line follows the message or signal it
    // refers to. Both may hold several entries: CommentConventions passes many messages in one
    // body.
    return "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n\n" + body + "\n" + comments + "\n";
}

} // namespace

// Checks the sample folder against a fixed list of signal names. Renaming or dropping a listed
// signal in the sample files fails here, and so does giving it a name that changes its bitmap or
// shutdown-circuit status.
TEST(DbcLoading, SampleFolderDefinesWhatThePagesRead)
{
    // Declared before the store, so it is destroyed after it; the other tests keep the same order.
    TempDir tmp;
    DataStore store;
    store.loadDBCs(sampleDbcFolder());
    // A reference into the store, not a copy, so it must not be used after the store is gone.
    auto& signals = store.getSimpleDataSignals();

    // Keys are matched exactly, including case. A name added here also has to meet the bitmap and
    // shutdown-circuit expectations in the loop below; a further bitmap would need its name added
    // to that comparison.
    const char* names[] = {"ModeTargetFB",
                           "VCU_TS_State",
                           "TVFaultMode",
                           "TCFaultMode",
                           "AccelerationRoutineFB",
                           "TCTargetFB",
                           "TVTargetFB",
                           "YRDTargetFB",
                           "PowerTargetFB",
                           "TorqueTargetFB",
                           "SCTargetFB",
                           "MUTargetFB",
                           "SkidTargetFB",
                           "AccTargetFB",
                           "ExpTargetFB",
                           "perSOC",
                           "E22km",
                           "tH2O",
                           "tBRAKE",
                           "tECU",
                           "tIGBT",
                           "tCELL",
                           "tMOT",
                           "vMIN",
                           "pTRACT",
                           "perAPPS",
                           "perLoadCell",
                           "pBrakeF",
                           "pBrakeRawFront",
                           "aSteering",
                           "M1_cMotorFL",
                           "M2_cMotorFR",
                           "M3_cMotorRL",
                           "M4_cMotorRR",
                           "M1_TMotor",
                           "M2_TMotor",
                           "M3_TMotor",
                           "M4_TMotor",
                           "tIGBTFL",
                           "tIGBTFR",
                           "tIGBTRL",
                           "tIGBTRR",
                           "tBrakeFL",
                           "tBrakeFR",
                           "tBrakeRL",
                           "tBrakeRR",
                           "vSumOfCells",
                           "tH2ORadInletLeft",
                           "tH2ORadInletRight",
                           "tH2ORadOutletLeft",
                           "tH2ORadOutletRight",
                           "FlowMeterFrontLine",
                           "FlowMeterRearLine",
                           "tMaxCell",
                           "vMinCell",
                           "cTV_FL",
                           "cTV_FR",
                           "cTV_RL",
                           "cTV_RR",
                           "cMaxTractive_FL",
                           "cMaxTractive_FR",
                           "cMaxTractive_RL",
                           "cMaxTractive_RR",
                           "cMaxRegen_FL",
                           "cMaxRegen_FR",
                           "cMaxRegen_RL",
                           "cMaxRegen_RR",
                           "bSDC_Front_Bots",
                           "bSDC_Front_Inertia",
                           "bSDC_Left_Estop",
                           "bSDC_Rear_Bspd",
                           "bSDC_Rear_Imd",
                           "bSDC_Tsms_Ams",
                           "vSDC_Front_Bots",
                           "vSDC_Rear_Imd",
                           "bInvFL_Ready",
                           "bPumpOk",
                           "bError_IMD",
                           "bWarn_CellTemp",
                           "bFanStall",
                           "VCU_FaultWord",
                           "AMS_ShutdownReason",
                           "VCU_StatusBitmap",
                           "PCLEDStatus",
                           "bAMSFaultLEDStatus",
                           "bIMDFaultLEDStatus",
                           "bTSOffLEDStatus",
                           "GoUpFucsia",
                           "M1_bError",
                           "M2_bError",
                           "M3_bError",
                           "M4_bError",
                           "RSSI",
                           "Ax_NEBROS",
                           "Ay_NEBROS"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // An ASSERT rather than an EXPECT, because at() on the next line throws when the name is
        // missing. SCOPED_TRACE puts the name into the failure message.
        ASSERT_TRUE(signals.count(name));
        SimpleDataSignal* s = signals.at(name);
        // Only the three bitmaps are bitmaps and only the chain's switches are shutdown-circuit signals.
        const std::string n = name;
        // Compares two booleans, so it fails both when a listed bitmap is not recognised and when
        // another signal, such as PCLEDStatus, is wrongly taken for one.
        EXPECT_EQ(s->getIsBitmap(), n == "VCU_FaultWord" || n == "AMS_ShutdownReason" || n == "VCU_StatusBitmap");
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test. bSDC_Rear_Imd gives 0 and is expected to be true; vSDC_Rear_Imd gives npos and is
        // expected to be false.
        EXPECT_EQ(s->getIsSDC(), n.rfind("bSDC_", 0) == 0);
        EXPECT_GE(liveCapacity(s), s->getMaxBufferSize());
    }
    // Both arguments carry the same number in these two checks, so they do not tell which of the
    // two selects the text.
    EXPECT_EQ(signals.at("VCU_TS_State")->getSignalConvertedString(4, 4), "RTD");
    EXPECT_EQ(signals.at("ModeTargetFB")->getSignalConvertedString(12, 12), "TRACKDRIVE");
    // Only the upper side is limited. The warning limit of 55 lies below the critical one of 60,
    // so a rising temperature passes the warning first.
    EXPECT_EQ(signals.at("tCELL")->getCriticalRange(), (SimpleDataSignal::Range{-INF, 60.0f}));
    EXPECT_EQ(signals.at("tCELL")->getWarningRange(), (SimpleDataSignal::Range{-INF, 55.0f}));
    EXPECT_EQ(signals.at("tCELL")->getUnit(), "°C");
    EXPECT_TRUE(signals.at("bFanStall")->getIsBoolean());
    // The buffer size is the message rate times 3600, an hour of points: 100 Hz gives 360000. The
    // 3600 of tH2O fits a rate of 1 Hz as well as a message sent on event.
    EXPECT_EQ(signals.at("perAPPS")->getMaxBufferSize(), 100 * 3600);
    EXPECT_EQ(signals.at("tH2O")->getMaxBufferSize(), 3600);
    EXPECT_EQ(signals.at("M1_cMotorFL")->getDBNO(), 2);
    EXPECT_EQ(signals.at("vSumOfCells")->getDBNO(), 1);

    // Multi-frame messages: sizes from the comments, data signals not plain signals.
    struct Complex {
        const char* name;
        // The two numbers of a "complex a:b" comment: a is the size of one point, b the number of
        // points kept. CommentConventions shows the same split with 256:500.
        int pointSize, points;
        bool git;
        // The part of the message name before _GIT_COMMIT_ID, or an empty string for a message
        // that does not follow that pattern.
        const char* board;
    };
    for (const Complex& c :
         {Complex{"AMS_CELL_VOLTAGE_ID", 294, 1700, false, ""}, Complex{"AMS_CELL_TEMP_ID", 102, 1700, false, ""},
          Complex{"VCU_GIT_COMMIT_ID", 128, 100, true, "VCU"}, Complex{"AMS_GIT_COMMIT_ID", 128, 100, true, "AMS"},
          Complex{"DASH_GIT_COMMIT_ID", 128, 100, true, "DASH"}}) {
        SCOPED_TRACE(c.name);
        ComplexDataSignal* s = store.getComplexDataSignal(c.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getComplexPointSize(), c.pointSize);
        EXPECT_EQ(s->getMaxBufferSize(), c.points);
        EXPECT_EQ(s->getIsGit(), c.git);
        EXPECT_EQ(s->getGitBoardName(), c.board);
    }
    // Signals carried only by multi-frame messages must stay out of the map of plain signals.
    for (const char* data : {"vCellA", "tCellGrpC", "AMS_GitByte1", "AMS_CellVoltFrame"})
        EXPECT_FALSE(signals.count(data)) << data;
    // Every data signal of the cell messages is 9..16 bits: the cell pages read 2-byte entries.
    const dbc::Message* cells = store.getComplexDataSignal("AMS_CELL_VOLTAGE_ID")->getDataMessage();
    // Starts at 1, so the first signal of the message is left out of the width check. The
    // expectation is exactly 16 bits, tighter than the range given above.
    for (size_t i = 1; i < cells->signals().size(); ++i)
        EXPECT_EQ(cells->signals()[i].bitSize(), 16u);
    // Ties the point size from the comment to the frame layout: 294 / 49 and 102 / 17 both leave a
    // payload of 6 per frame. Changing the size in the comment or the width of the data signals
    // alone breaks this.
    EXPECT_EQ(store.getComplexDataSignal("AMS_CELL_VOLTAGE_ID")->getTotalPayloadSize() * 49, 294u);
    EXPECT_EQ(store.getComplexDataSignal("AMS_CELL_TEMP_ID")->getTotalPayloadSize() * 17, 102u);
    EXPECT_NE(store.getComplexDataSignal("FLASH"), nullptr);
    EXPECT_EQ(signals.at("RSSI")->getParentMessage()->getMessageName(), "RSSI");
}

TEST(DbcLoading, FileNamesGiveTheBus)
{
    TempDir tmp;
    // Every file defines the same message name and id 16, so only the bus number can keep their
    // messages apart. The signal letter tells which file was loaded.
    const std::string msg = "BO_ 16 M: 8 ECU\n SG_ ";
    writeFile("dbc/CAN2_inverter.dbc", dbcFile(msg + "A : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    writeFile("dbc/can3.dbc", dbcFile(msg + "B : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    writeFile("dbc/other.dbc", dbcFile(msg + "C : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    // Lies in a subfolder. Its signal D must be absent although the name holds a bus number, and
    // no notice is expected for it either, so subfolders are not searched.
    writeFile("dbc/sub/CAN4_x.dbc", dbcFile(msg + "D : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    // 99999999999 is above 2147483647, the largest int, so the digits are found but give no bus
    // number.
    writeFile("dbc/CAN99999999999_big.dbc", dbcFile(msg + "E : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    writeFile("dbc/extra.dbc", dbcFile(msg + "F : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    DataStore store;
    // Capturing starts just before the load and ends straight after it, so err holds what loading
    // printed and the assertions below report normally.
    testing::internal::CaptureStderr();
    store.loadDBCs("dbc");
    const std::string err = testing::internal::GetCapturedStderr();
    auto& signals = store.getSimpleDataSignals();
    ASSERT_TRUE(signals.count("A") && signals.count("B"));
    EXPECT_EQ(signals.at("A")->getDBNO(), 2);
    EXPECT_EQ(signals.at("B")->getDBNO(), 3);
    EXPECT_FALSE(signals.count("C"));
    EXPECT_FALSE(signals.count("D"));
    EXPECT_FALSE(signals.count("E")); // bus number out of range: skipped, start-up goes on
    const auto messages = store.getCanMessages();
    // The first field of the key is the bus and the third the message id. Both files use id 16,
    // and both messages survive because the bus is part of the key.
    EXPECT_TRUE(messages.count(PacketHeader{2, 0, 16, 0}));
    EXPECT_TRUE(messages.count(PacketHeader{3, 0, 16, 0}));
    EXPECT_EQ(messages.size(), 4u); // two messages, FLASH and RSSI

    // Each file that gives nothing for want of a bus is named once, with the rule, on standard error and for the
    // window; those without a number are one kind of notice.
    const std::string rule = " (CAN<n> in the name gives bus n)";
    // Notices are compared by index, so their order matters. They are expected sorted by path in
    // byte order, where the capital C comes before e and o.
    const std::vector<std::string> expected = {
        "DBC file dbc/CAN99999999999_big.dbc adds no signal: the bus number 99999999999 in its name is out of range" +
            rule,
        "DBC file dbc/extra.dbc adds no signal: its name holds no bus number" + rule,
        "DBC file dbc/other.dbc adds no signal: its name holds no bus number" + rule};
    const std::vector<LoadNotice> notices = store.takeDbcNotices();
    // Stops the test when the count differs, since the loop and the kind checks below index into
    // notices.
    ASSERT_EQ(notices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(notices[i].text, expected[i]);
        // The added newline requires the notice to end its line, so extra text after the rule
        // would fail.
        EXPECT_NE(err.find(expected[i] + "\n"), std::string::npos) << err;
        // The first and last occurrence are at the same place only if the text appears once. Both
        // would also be equal if it were absent, which the check above rules out.
        EXPECT_EQ(err.find(expected[i]), err.rfind(expected[i])) << "named once";
    }
    EXPECT_NE(notices[0].kind, notices[1].kind);
    EXPECT_EQ(notices[1].kind, notices[2].kind);
    EXPECT_TRUE(store.takeDbcNotices().empty()) << "handed over once";
}

TEST(DbcLoading, CommentConventions)
{
    TempDir tmp;
    // Message comments: buffer sizes, multi-frame sizes (nothing out of range may stop loading).
    std::string body, comments;
    struct Case {
        const char* comment;
        int points;
    };
    // A usable rate gives rate times 3600, even beside the word event: 5 Hz gives 18000. Without
    // one, event gives 3600 and anything else the default of 864000. A rate is unusable when it is
    // zero, does not fit an int, or makes the product too large: 1000000 Hz would need 3600000000
    // points.
    const Case sizes[] = {
        {"cycle 10 Hz", 36000}, {"0 hz", 864000},           {"sent on event", 3600}, {"event at 5 Hz", 18000},
        {"", 864000},           {"99999999999 Hz", 864000}, {"1000000 Hz", 864000},  {"EVENT 99999999999hz", 3600}};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        body += "BO_ " + std::to_string(100 + i) + " Rate" + std::to_string(i) + ": 8 ECU\n SG_ R" + std::to_string(i) +
                " : 0|8@1+ (1,0) [0|255] \"\" ECU\n\n";
        // An empty entry writes no CM_ line at all, so that case covers a message without a
        // comment, not one with empty text.
        if (*sizes[i].comment)
            comments += "CM_ BO_ " + std::to_string(100 + i) + " \"" + sizes[i].comment + "\";\n";
    }
    // Shared is in multi-frame message 200 and in plain message 205, and Twice is in 201 and 202
    // with different start bits and ranges. The checks at the end rely on these overlaps.
    body +=
        "BO_ 200 BMS_GIT_COMMIT_ID: 8 ECU\n SG_ Idx : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
        " SG_ Byte : 8|8@1+ (1,0) [0|255] \"\" ECU\n SG_ Shared : 16|8@1+ (1,0) [0|255] \"\" ECU\n\n"
        "BO_ 201 Plain: 8 ECU\n SG_ Fault_Reason : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
        " SG_ faultreason : 8|8@1+ (1,0) [0|255] \"\" ECU\n SG_ Torque_HIL : 16|8@1+ (1,0) [0|255] \"\" ECU\n"
        " SG_ Relay_bSDC : 24|1@1+ (1,0) [0|1] \"\" ECU\n SG_ Relay_BSDC : 25|1@1+ (1,0) [0|1] \"\" ECU\n"
        " SG_ Single : 32|8@1+ (1,0) [0|255] \"\" ECU\n SG_ Ranges : 40|8@1+ (1,0) [0|255] \"\" ECU\n"
        " SG_ BadRange : 48|8@1+ (1,0) [0|255] \"\" ECU\n SG_ Twice : 56|8@1+ (1,0) [-5|5] \"\" ECU\n\n"
        "BO_ 202 Again: 8 ECU\n SG_ Twice : 0|8@1+ (1,0) [0|9] \"\" ECU\n\n"
        "BO_ 203 Block: 8 ECU\n SG_ I : 0|8@1+ (1,0) [0|255] \"\" ECU\n SG_ P : 8|8@1+ (1,0) [0|255] \"\" ECU\n\n"
        "BO_ 204 BigBlock: 8 ECU\n SG_ J : 0|8@1+ (1,0) [0|255] \"\" ECU\n SG_ Q : 8|8@1+ (1,0) [0|255] \"\" ECU\n\n"
        "BO_ 205 Other: 8 ECU\n SG_ Shared : 0|8@1+ (1,0) [0|255] \"\" ECU\n";
    // Three forms of the complex comment: both sizes given, none given, and a size too large for
    // an int. The last two must fall back to 512 as the point size, and the bare word also to 1700
    // points.
    comments +=
        "CM_ BO_ 200 \"complex 256:500\";\nCM_ BO_ 203 \"COMPLEX\";\nCM_ BO_ 204 \"complex 99999999999:7\";\n"
        "CM_ SG_ 201 Single \"{10:90}\";\nCM_ SG_ 201 Ranges \"{5,10:80,90}\";\nCM_ SG_ 201 BadRange \"{a:b}\";\n";
    writeFile("dbc/CAN1_conventions.dbc", dbcFile(body, comments));
    DataStore store;
    store.loadDBCs("dbc");
    auto& signals = store.getSimpleDataSignals();

    for (size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i].comment);
        ASSERT_TRUE(signals.count("R" + std::to_string(i)));
        EXPECT_EQ(signals.at("R" + std::to_string(i))->getMaxBufferSize(), sizes[i].points);
        EXPECT_GE(liveCapacity(signals.at("R" + std::to_string(i))), sizes[i].points);
    }
    ComplexDataSignal* git = store.getComplexDataSignal("BMS_GIT_COMMIT_ID");
    ASSERT_NE(git, nullptr);
    EXPECT_EQ(git->getComplexPointSize(), 256);
    EXPECT_EQ(git->getMaxBufferSize(), 500);
    EXPECT_TRUE(git->getIsGit());
    EXPECT_EQ(git->getGitBoardName(), "BMS");
    ASSERT_NE(store.getComplexDataSignal("Block"), nullptr);
    EXPECT_EQ(store.getComplexDataSignal("Block")->getComplexPointSize(), 512);
    EXPECT_EQ(store.getComplexDataSignal("Block")->getMaxBufferSize(), 1700);
    EXPECT_FALSE(store.getComplexDataSignal("Block")->getIsGit());
    EXPECT_EQ(store.getComplexDataSignal("BigBlock")->getComplexPointSize(), 512);
    // The count() results are joined with ||, so a single name found among the plain signals fails
    // the check.
    EXPECT_FALSE(signals.count("Idx") || signals.count("Byte") || signals.count("I"));
    EXPECT_TRUE(signals.count("Shared")); // also carried by a plain message

    // The two spellings show that the bitmap words are found in any case and anywhere in the name.
    EXPECT_TRUE(signals.at("Fault_Reason")->getIsBitmap());
    EXPECT_TRUE(signals.at("faultreason")->getIsBitmap());
    EXPECT_FALSE(signals.count("Torque_HIL"));
    // Unlike the bitmap words, bSDC is matched with its case, and it need not start the name.
    // Relay_BSDC differs only in one capital letter and has to stay an ordinary boolean.
    EXPECT_TRUE(signals.at("Relay_bSDC")->getIsSDC());
    EXPECT_FALSE(signals.at("Relay_BSDC")->getIsSDC());
    EXPECT_TRUE(signals.at("Relay_BSDC")->getIsBoolean());
    EXPECT_FALSE(signals.at("Single")->getIsBoolean());
    // The part after the colon sets the upper limits. A lone number there is the critical limit,
    // so {10:90} gives 90 and no warning; a pair is warning then critical, so 80,90 gives both.
    // The numbers before the colon do not become lower limits.
    EXPECT_EQ(signals.at("Single")->getWarningRange(), (SimpleDataSignal::Range{-INF, INF}));
    EXPECT_EQ(signals.at("Single")->getCriticalRange(), (SimpleDataSignal::Range{-INF, 90.0f}));
    EXPECT_EQ(signals.at("Ranges")->getWarningRange(), (SimpleDataSignal::Range{-INF, 80.0f}));
    EXPECT_EQ(signals.at("Ranges")->getCriticalRange(), (SimpleDataSignal::Range{-INF, 90.0f}));
    // Text that is not a number leaves the range open on both sides, and loading goes on.
    EXPECT_EQ(signals.at("BadRange")->getCriticalRange(), (SimpleDataSignal::Range{-INF, INF}));

    // One plain signal for a name in two messages: decoding moves to the later message, the rest
    // stays as the first message set it.
    SimpleDataSignal* twice = signals.at("Twice");
    EXPECT_EQ(twice->getParentMessage()->getMessageName(), "Again");
    // Message 201 places Twice at bit 56 and message 202 at bit 0, so 0 proves that the later
    // definition decodes it. The minimum of -5 below comes from 201; 202 would give 0.
    EXPECT_EQ(twice->getSignal()->startBit(), 0u);
    EXPECT_EQ(twice->getMinimumValue(), -5.0f);
}

TEST(DbcLoading, BrokenAndMissingFolders)
{
    TempDir tmp;
    {
        // A missing folder is created; only the two pseudo-messages exist then.
        DataStore store;
        // Also prepares the rest of the test: the files copied and written further down go into
        // the folder created here.
        store.loadDBCs("dbc");
        EXPECT_TRUE(std::filesystem::is_directory("dbc"));
        const auto messages = store.getCanMessages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages.at(FLASH_HEADER)->getMessageName(), "FLASH");
        EXPECT_EQ(messages.at(FLASH_HEADER)->getNodeName(), "AMS");
        EXPECT_EQ(messages.at(RSSI_HEADER)->getNodeName(), "VCU");
        // Compares pointers, so the RSSI signal must belong to the very message stored under that
        // key, not to another of the same name.
        EXPECT_EQ(store.getSimpleDataSignals().at("RSSI")->getParentMessage(), messages.at(RSSI_HEADER));
        EXPECT_EQ(store.getSimpleDataSignals().size(), 1u);
    }
    // Every malformed file of the test data, renamed to carry a bus, beside one good file.
    const std::filesystem::path bad = std::filesystem::path(KELM_TESTDATA_DIR) / "dbc/bad";
    // The counter gives every copy its own bus and file name. Directory order is unspecified, so a
    // given bad file may get a different number on another system.
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(bad))
        std::filesystem::copy_file(entry.path(),
                                   "dbc/CAN" + std::to_string(n++) + "_" + entry.path().filename().string());
    writeFile("dbc/CAN7_good.dbc", dbcFile("BO_ 16 Good: 8 ECU\n SG_ GoodSignal : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    DataStore store;
    store.loadDBCs("dbc");
    // Nothing is asserted about the bad files themselves: they must not stop the load or cost the
    // good file its signal and message.
    EXPECT_TRUE(store.simpleSignalExists("GoodSignal"));
    EXPECT_TRUE(store.getCanMessages().count(PacketHeader{7, 0, 16, 0}));
}

// Keys hold the low 16 bits of the id: 29-bit ids ending in 0xFFFF and 0xFFFE take the keys.
TEST(DbcLoading, DbcFileMayTakeThePseudoMessagesKeys)
{
    TempDir tmp;
    // 2147549183 is 0x8000FFFF: the top bit marks a 29-bit id in DBC files, and the low 16 bits
    // are 0xFFFF. On bus 0 that gives the RSSI key; 2147549182 below ends in 0xFFFE and gives the
    // FLASH key on bus 255.
    writeFile("dbc/CAN0_radio.dbc",
              dbcFile("BO_ 2147549183 Radio: 8 ECU\n SG_ Quality : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    writeFile("dbc/CAN255_flash.dbc",
              dbcFile("BO_ 2147549182 Flash: 8 ECU\n SG_ Page : 0|8@1+ (1,0) [0|255] \"\" ECU"));
    DataStore store;
    store.loadDBCs("dbc");
    // The message from the file keeps the key, and the pseudo-message is not added over it. Its
    // signal is then missing too, as the last two checks show, so code that looks up RSSI or FLASH
    // cannot count on finding them.
    EXPECT_EQ(store.getCanMessages().at(RSSI_HEADER)->getMessageName(), "Radio");
    EXPECT_EQ(store.getCanMessages().at(FLASH_HEADER)->getMessageName(), "Flash");
    EXPECT_FALSE(store.simpleSignalExists("RSSI"));
    EXPECT_FALSE(store.isComplexDataSignal("FLASH"));
}
