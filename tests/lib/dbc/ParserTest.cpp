// Reading DBC files: every section the program uses, text encodings and line ends, the real files
// of the test data, and malformed input (errors name file and line, nothing crashes or hangs).
#include <dbc/Dbc.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The build must define KELM_TESTDATA_DIR as a string. The paths below append "/dbc/..." to it, so
// it needs no slash at its end.
const std::string kTestData = KELM_TESTDATA_DIR;

// Binary mode keeps CR LF pairs as they are on every platform. A file that cannot be opened gives
// an empty string and no error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Matches a part of a line, so callers may give only the piece of a warning they care about. An
// empty list gives false.
bool anyContains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// Shared by two tests: ReadsEverySection needs it to load without a single warning, and
// DamagedFilesNeverCrash appends it to a real file for cutting and damaging. A statement added
// here must therefore be valid and refer only to nodes, messages and signals defined above it.
const char* kFeatures = R"(VERSION "1.2"

NS_ :
	NS_DESC_
	CM_
	BA_DEF_
	SG_MUL_VAL_

BS_:

BU_: Vcu Bms
	Inverter

VAL_TABLE_ Gears 0 "Park" 1 "Drive" -1 "Reverse" ;

BO_ 256 Motor: 8 Inverter
 SG_ Speed : 0|16@1- (0.5,-100) [-16484|16283.5] "rpm" Vcu,Bms
 SG_ Temp : 23|8@0+ (1,-40) [-40|215] "°C" Vcu
 SG_ State : 24|2@1+ (1,0) [0|3] "" Vcu

BO_ 2566844901 PackStatus: 64 Bms
 SG_ Voltage : 0|32@1+ (1,0) [0|0] "V" Vcu
 SG_ Flags : 32|64@1+ (1,0) [0|0] "" Vcu

BO_TX_BU_ 256 : Inverter,Vcu;

CM_ "The car's network";
CM_ BU_ Bms "Battery management";
CM_ BO_ 256 "cycle 10 Hz, sent by the \"inverter\"
second line";
CM_ SG_ 256 Speed "{-100:9000}"; // a remark after the statement
BA_DEF_ "BusType" STRING ;
BA_DEF_ BU_ "NodeLayerModules" STRING ;
BA_DEF_ BO_ "GenMsgCycleTime" INT 0 10000;
BA_DEF_ BO_ "GenMsgSendType" ENUM "Cyclic","Event";
BA_DEF_ SG_ "GenSigStartValue" FLOAT -1e3 1e3;
BA_DEF_DEF_ "GenMsgCycleTime" 100;
BA_DEF_DEF_ "GenMsgSendType" "Cyclic";
BA_ "BusType" "CAN FD";
BA_ "NodeLayerModules" BU_ Bms "x.dll";
BA_ "GenMsgCycleTime" BO_ 256 10;
BA_ "GenMsgSendType" BO_ 2566844901 1;
BA_ "GenSigStartValue" SG_ 256 Speed 2.5;
VAL_ 256 State 0 "Off" 1 "On" 3 "Fault" ;
VAL_ 2566844901 Flags 18446744073709551615 "All" ;
SIG_VALTYPE_ 2566844901 Voltage : 1;
)";

TEST(DbcParser, ReadsEverySection)
{
    std::vector<std::string> warnings;
    auto net = dbc::Network::loadFromString(kFeatures, "features.dbc", &warnings);
    // warnings.front() is evaluated only when the expectation fails, and then the list has at
    // least one entry.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(net->version(), "1.2");
    EXPECT_EQ(net->comment(), "The car's network");
    ASSERT_EQ(net->nodes().size(), 3u);
    // Inverter stands on the line after BU_, so this also shows that the node list continues over
    // a line end.
    EXPECT_EQ(net->nodes()[2].name, "Inverter");
    EXPECT_EQ(net->nodes()[1].comment, "Battery management");
    EXPECT_EQ(std::get<std::string>(*dbc::findAttribute(net->nodes()[1].attributes, "NodeLayerModules")), "x.dll");
    EXPECT_EQ(std::get<std::string>(*net->attribute("BusType")), "CAN FD");

    ASSERT_EQ(net->valueTables().size(), 1u);
    EXPECT_EQ(net->valueTables()[0].descriptions[2].value, -1);
    EXPECT_EQ(net->valueTables()[0].descriptions[2].description, "Reverse");

    ASSERT_EQ(net->messages().size(), 2u);
    const dbc::Message* motor = net->findMessage(256);
    ASSERT_NE(motor, nullptr);
    EXPECT_EQ(motor->name(), "Motor");
    EXPECT_EQ(motor->messageSize(), 8u);
    EXPECT_EQ(motor->transmitter(), "Inverter");
    EXPECT_EQ(motor->comment(), "cycle 10 Hz, sent by the \"inverter\"\nsecond line");
    EXPECT_FALSE(motor->isExtended());
    // std::get throws when the variant holds another type, so these reads check the stored type as
    // well as the value: INT gives int64_t, FLOAT gives double, STRING gives std::string.
    EXPECT_EQ(std::get<int64_t>(*motor->attribute("GenMsgCycleTime")), 10);
    // The expected default is built from an int64_t because comparing two variants also compares
    // which type they hold; a default stored as the double 100.0 would not be equal.
    EXPECT_EQ(net->findAttributeDefinition("GenMsgCycleTime")->defaultValue, dbc::AttributeValue(int64_t{100}));
    EXPECT_EQ(net->findAttributeDefinition("GenMsgSendType")->enumValues,
              (std::vector<std::string>{"Cyclic", "Event"}));
    EXPECT_EQ(net->findAttributeDefinition("GenSigStartValue")->minimum, -1000.0);

    ASSERT_EQ(motor->signals().size(), 3u);
    const dbc::Signal& speed = motor->signals()[0];
    EXPECT_EQ(speed.name(), "Speed");
    EXPECT_EQ(speed.bitSize(), 16u);
    EXPECT_TRUE(speed.isSigned());
    EXPECT_EQ(speed.byteOrder(), dbc::ByteOrder::LittleEndian);
    EXPECT_EQ(speed.factor(), 0.5);
    EXPECT_EQ(speed.offset(), -100.0);
    // The limits are those of the raw range: a signed 16-bit value runs from -32768 to 32767, so
    // -32768 * 0.5 - 100 = -16484 and 32767 * 0.5 - 100 = 16283.5.
    EXPECT_EQ(speed.minimum(), -16484.0);
    EXPECT_EQ(speed.maximum(), 16283.5);
    EXPECT_EQ(speed.unit(), "rpm");
    EXPECT_EQ(speed.receivers(), (std::vector<std::string>{"Vcu", "Bms"}));
    // The // remark behind this statement in kFeatures must not become part of the comment, nor
    // cause a warning.
    EXPECT_EQ(speed.comment(), "{-100:9000}");
    EXPECT_EQ(std::get<double>(*speed.attribute("GenSigStartValue")), 2.5);
    EXPECT_EQ(motor->signals()[1].unit(), "°C");
    EXPECT_EQ(motor->signals()[1].byteOrder(), dbc::ByteOrder::BigEndian);
    const auto& states = motor->signals()[2].valueDescriptions();
    ASSERT_EQ(states.size(), 3u); // in the order of the file
    EXPECT_EQ(states[2].value, 3);
    EXPECT_EQ(states[2].description, "Fault");

    // Bit 31 marks a 29-bit identifier; the id keeps it as written.
    const dbc::Message* pack = net->findMessage(0x18FEF1E5, true);
    ASSERT_NE(pack, nullptr);
    // Both calls must give the same object: 2566844901 - 2^31 = 419361253 = 0x18FEF1E5. The
    // one-argument form takes the id as the file writes it, the other takes the bare identifier
    // and says whether it has 29 bits.
    EXPECT_EQ(pack, net->findMessage(2566844901u));
    EXPECT_EQ(net->findMessage(0x18FEF1E5, false), nullptr);
    EXPECT_EQ(pack->id(), 2566844901u);
    EXPECT_EQ(pack->canId(), 0x18FEF1E5u);
    EXPECT_TRUE(pack->isExtended());
    EXPECT_EQ(pack->messageSize(), 64u);
    // An ENUM attribute set by number keeps the index into enumValues; 1 stands for "Event" here.
    EXPECT_EQ(std::get<int64_t>(*pack->attribute("GenMsgSendType")), 1);
    EXPECT_EQ(pack->findSignal("Voltage")->valueType(), dbc::ValueType::Float);
    // 18446744073709551615 is 2^64 - 1, more than an int64_t can hold. The cast compares the 64
    // bits as a pattern, so a description for the highest raw value of an unsigned 64-bit signal
    // must not be clipped or refused.
    EXPECT_EQ(static_cast<uint64_t>(pack->findSignal("Flags")->valueDescriptions()[0].value), ~uint64_t{0});
    EXPECT_EQ(net->findMessage(257), nullptr);
}

TEST(DbcParser, Windows1252TextBecomesUtf8AndLineEndsDoNotMatter)
{
    // The same file in UTF-8 with LF, in Windows-1252 with CR LF, and with old Mac CR.
    std::string utf8 = "VERSION \"\"\nBU_: A\nBO_ 1 M: 8 A\n SG_ T : 0|8@1+ (1,0) [0|0] \"°C\" A\n"
                       "CM_ SG_ 1 T \"Température € ±\";\n";
    // The literal is split after \xB0 because a hex escape takes every hex digit that follows, and
    // the C of "°C" would be read as one. The byte 0x80 is the euro sign in Windows-1252 but a
    // control character in Latin-1, so it tells the two encodings apart.
    std::string cp1252 = "VERSION \"\"\r\nBU_: A\r\nBO_ 1 M: 8 A\r\n SG_ T : 0|8@1+ (1,0) [0|0] \"\xB0"
                         "C\" A\r\nCM_ SG_ 1 T \"Temp\xE9rature \x80 \xB1\";\r\n";
    std::string mac = utf8;
    for (char& c : mac)
        if (c == '\n')
            c = '\r';
    // The third text puts the UTF-8 byte order mark in front of VERSION; it must be dropped and
    // not be taken as part of the first keyword.
    for (const std::string& text : {utf8, cp1252, "\xEF\xBB\xBF" + utf8, mac}) {
        auto net = dbc::Network::loadFromString(text, "enc.dbc");
        const dbc::Signal& s = net->messages().at(0).signals().at(0);
        EXPECT_EQ(s.unit(), "°C");
        EXPECT_EQ(s.comment(), "Température € ±");
    }
    // Line numbers count CR LF lines once.
    try {
        dbc::Network::loadFromString("VERSION \"\"\r\n\r\nBO_ 1 M: x A\r\n", "crlf.dbc");
        FAIL() << "no error";
    } catch (const dbc::ParseError& e) {
        EXPECT_EQ(e.line(), 3);
    }

    auto net = dbc::Network::loadFromFile(kTestData + "/dbc/cantools/cp1252.dbc");
    ASSERT_FALSE(net->nodes().empty());
    const std::string& comment = net->nodes()[0].comment;
    EXPECT_NE(comment.find("€‚ƒ„…†‡ˆ‰Š‹ŒŽ"), std::string::npos) << comment;
    EXPECT_NE(comment.find("àáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ"), std::string::npos) << comment;
}

TEST(DbcParser, LoadsEveryTestDataFile)
{
    // Messages and signals as counted in the test data's description.
    struct Count {
        const char* file;
        // 0 in signals means that the number of signals is not compared, not that the file has
        // none.
        size_t messages, signals;
    } counts[] = {
        {"opendbc/tesla_can.dbc", 44, 572},
        {"opendbc/vw_pq.dbc", 86, 1331},
        {"opendbc/ford_lincoln_base_pt.dbc", 331, 2150},
        {"opendbc/toyota_prius_2010_pt.dbc", 26, 0},
        {"cantools/vehicle.dbc", 217, 462},
        {"cantools/abs.dbc", 18, 0},
    };
    for (const Count& c : counts) {
        auto net = dbc::Network::loadFromFile(kTestData + "/dbc/" + c.file);
        size_t signals = 0;
        for (const dbc::Message& m : net->messages())
            signals += m.signals().size();
        EXPECT_EQ(net->messages().size(), c.messages) << c.file;
        if (c.signals != 0) {
            EXPECT_EQ(signals, c.signals) << c.file;
        }
    }
    // A .dbc file put directly into one of these folders must load, though it may give warnings,
    // which are not looked at here. Files meant to fail belong in the "bad" folder, which this
    // loop does not visit.
    for (const char* dir : {"cantools", "opendbc"}) {
        for (const auto& entry : fs::directory_iterator(kTestData + "/dbc/" + dir)) {
            if (entry.path().extension() != ".dbc")
                continue;
            EXPECT_NO_THROW(dbc::Network::loadFromFile(entry.path().string())) << entry.path();
        }
    }
    // Names may start with a digit in real files.
    auto psa = dbc::Network::loadFromFile(kTestData + "/dbc/opendbc/psa_aee2010_r3.dbc");
    bool digitName = false;
    for (const dbc::Message& m : psa->messages())
        digitName = digitName || m.findSignal("0_COUNTER") != nullptr;
    EXPECT_TRUE(digitName);
}

TEST(DbcParser, MalformedTestDataFiles)
{
    struct Case {
        const char* file;
        int errorLine; // 0: loads, with a warning naming warnLine
        int warnLine;
        const char* text; // part of the error or warning
    } cases[] = {
        {"empty.dbc", 1, 0, "no DBC content"},
        {"truncated_line.dbc", 17, 0, "found end of file"},
        {"bad_number_text.dbc", 13, 0, "expected factor, found 'abc'"},
        {"bad_number_overflow.dbc", 14, 0, "factor '1e999' is out of range"},
        {"signal_exceeds_message.dbc", 0, 13, "'IntelPastEnd' needs 9 bytes but the message has 8"},
        {"signal_exceeds_message.dbc", 0, 14, "'MotorolaPastEnd' needs 9 bytes"},
        {"signal_exceeds_message.dbc", 0, 18, "'TooLong' needs 3 bytes but the message has 2"},
        {"duplicate_message_id.dbc", 0, 15, "'StatusB': id 1024 is already used by message 'StatusA'"},
        {"cantools_bad_message_length.dbc", 0, 40, "'Signal1' needs 2 bytes but the message has 1"},
        {"cantools_issue_199_std_id_over_11_bits.dbc", 0, 45, "standard id 274923520 does not fit 11 bits"},
    };
    for (const Case& c : cases) {
        // The full path is kept because both the warnings and ParseError::fileName() repeat the
        // name exactly as it was passed in.
        std::string path = kTestData + "/dbc/bad/" + c.file;
        std::vector<std::string> warnings;
        try {
            auto net = dbc::Network::loadFromFile(path, &warnings);
            // Reached only when the file loaded, so a row that expects an error fails here. The
            // reverse case, a row with errorLine 0 that throws, fails at the check of e.line()
            // below.
            EXPECT_EQ(c.errorLine, 0) << c.file << " loaded";
            EXPECT_TRUE(anyContains(warnings, path + ":" + std::to_string(c.warnLine) + ": ")) << c.file;
            EXPECT_TRUE(anyContains(warnings, c.text)) << c.file;
        } catch (const dbc::ParseError& e) {
            EXPECT_EQ(e.line(), c.errorLine) << e.what();
            EXPECT_EQ(e.fileName(), path);
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }

    // What is kept: the signals that fit, the first of two messages with one id (the 29-bit
    // message of the same number is not a duplicate), nothing of an id above 11 bits.
    auto exceeds = dbc::Network::loadFromFile(kTestData + "/dbc/bad/signal_exceeds_message.dbc");
    const dbc::Message* inverter = exceeds->findMessage(768);
    ASSERT_NE(inverter, nullptr);
    // A signal that runs past its message gets a warning but stays in the message, so findSignal
    // still returns it. It needs 9 bytes, and fitsIn(8) is what tells a caller not to decode it
    // from an 8-byte frame.
    EXPECT_FALSE(inverter->findSignal("IntelPastEnd")->fitsIn(8));
    EXPECT_TRUE(inverter->findSignal("Fine")->fitsIn(8));
    auto duplicate = dbc::Network::loadFromFile(kTestData + "/dbc/bad/duplicate_message_id.dbc");
    // 1024 has bit 31 clear and so asks for the standard message, where the first definition wins.
    // The call below asks for the 29-bit message with the same number.
    EXPECT_EQ(duplicate->findMessage(1024)->name(), "StatusA");
    EXPECT_EQ(duplicate->findMessage(1024, true)->name(), "StatusExt");
    auto over = dbc::Network::loadFromFile(kTestData + "/dbc/bad/cantools_issue_199_std_id_over_11_bits.dbc");
    // 274923520 is far above 2047, the highest 11-bit id, so the message is left out and not cut
    // down to 11 bits.
    EXPECT_TRUE(over->messages().empty());

    // A file that cannot be opened is reported with the same exception type as a syntax error, so
    // callers need to catch only one.
    EXPECT_THROW(dbc::Network::loadFromFile(kTestData + "/dbc/bad/no_such_file.dbc"), dbc::ParseError);
}

TEST(DbcParser, SyntaxErrorsNameTheirLine)
{
    struct Case {
        const char* text;
        int line;
        const char* message;
    } cases[] = {
        {"VERSION \"\"\nCM_ \"never closed;\n\n", 2, "string is not closed"},
        {"VERSION \"\"\nBO_ 1 M: 8 A\n SG_ S : 0|8@2+ (1,0) [0|0] \"\" A\n", 3, "byte order"},
        {"VERSION \"\"\nBO_ 1 M: 8 A\n SG_ S : 0|8@1+ (1,0)\n [0|0] \"\" A\n", 3, "found end of line"},
        {"VERSION \"\"\nBO_ 99999999999 M: 8 A\n", 2, "out of range"},
        {"VERSION \"\"\nBO_ 1 M: 8 A extra\n", 2, "after the transmitter"},
        {"VERSION \"\"\nBA_DEF_ BO_ \"X\" INT 0 10;\nBA_ \"X\" BO_ 1 5\n", 3, "expected ';'"},
        {"VERSION \"\"\nBA_DEF_ \"X\" WHATEVER;\n", 2, "unknown attribute type"},
        {"VERSION \"\"\nVAL_TABLE_ T 1 \"a\" 2.5 \"b\" ;\n", 2, "whole number"},
        {"VERSION \"\"\nBO_ 1 M: 8 A\n SG_ S : 0|8@1+ (nan,0) [0|0] \"\" A\n", 3, "expected factor"},
        {"VERSION \"\"\nBO_TX_BU_ 1 : A,B\n", 2, "no closing ';'"},
        {"   \n\t\n", 1, "no DBC content"},
    };
    for (const Case& c : cases) {
        try {
            dbc::Network::loadFromString(c.text, "syntax.dbc");
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const dbc::ParseError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // rfind with position 0 can match only at the very start, so this checks that the
            // message begins with file name and line.
            EXPECT_EQ(std::string(e.what()).rfind("syntax.dbc:" + std::to_string(c.line), 0), 0u) << e.what();
        }
    }
}

// Unlike the syntax errors above, these statements can be read but not applied. Loading goes on
// after each of them, and the rest of the file must come out intact.
TEST(DbcParser, ItemsThatMakeNoSenseAreSkippedWithAWarning)
{
    std::vector<std::string> warnings;
    auto net = dbc::Network::loadFromString(R"(VERSION ""
BU_: A
SG_ Stray : 0|8@1+ (1,0) [0|0] "" A
BO_ 1 M: 8 A
 SG_ S : 0|8@1+ (1,0) [0|0] "" A
 SG_ S : 8|8@1+ (1,0) [0|0] "" A
 SG_ Huge : 0|65@1+ (1,0) [0|0] "" A
 SG_ Far : 600|8@1+ (1,0) [0|0] "" A
 SG_ Odd mx : 16|8@1+ (1,0) [0|0] "" A
 SG_ F : 24|16@1+ (1,0) [0|0] "" A
BO_ 3221225472 VECTOR__INDEPENDENT_SIG_MSG: 0 Vector__XXX
 SG_ Unsent : 0|8@1+ (1,0) [0|0] "" A
FOO_ something
CM_ SG_ 1 Nope "x";
CM_ BO_ 5 "x";
VAL_ 1 Nope 0 "a" ;
SIG_VALTYPE_ 1 F : 1;
BA_ "Undefined" BO_ 1 3;
SG_MUL_VAL_ 1 S Missing 0-0;
)",
                                            "odd.dbc", &warnings);
    const dbc::Message* m = net->findMessage(1);
    ASSERT_NE(m, nullptr);
    // S, Odd and F remain. The second S, Huge with its 65 bits and Far, whose start bit 600 lies
    // beyond the 512 bits of a 64-byte frame, are dropped.
    ASSERT_EQ(m->signals().size(), 3u);
    EXPECT_EQ(m->signals()[0].startBit(), 0u); // the first S is kept
    EXPECT_EQ(m->signals()[1].name(), "Odd");
    // Only the bad indicator 'mx' is ignored; the signal itself is kept as a plain one.
    EXPECT_FALSE(m->signals()[1].isMultiplexed());
    EXPECT_EQ(m->findSignal("F")->valueType(), dbc::ValueType::Integer); // 16 bits cannot hold a float
    // VECTOR__INDEPENDENT_SIG_MSG, which holds signals that belong to no message, is left out
    // together with its signal. It gives no warning, as the exact count at the end of this test
    // confirms.
    EXPECT_EQ(net->messages().size(), 1u);
    // A value for an attribute without a BA_DEF_ is kept in spite of the warning, with its type
    // taken from the way it is written.
    EXPECT_EQ(std::get<int64_t>(*m->attribute("Undefined")), 3);
    // All zeros on purpose: a multiplexer read as 0 would lie in the range 0-0, so S can be
    // unselected only because 'Missing' does not exist.
    uint8_t frame[8] = {};
    EXPECT_FALSE(m->signals()[0].isSelected(frame, 8)); // multiplexed by a signal that does not exist

    const char* expected[] = {
        "odd.dbc:3: signal 'Stray' does not follow a BO_ line",
        "odd.dbc:6: message 'M': signal 'S' is defined twice",
        "odd.dbc:7: message 'M': signal 'Huge' has an impossible layout",
        "odd.dbc:8: message 'M': signal 'Far' has an impossible layout",
        "odd.dbc:9: signal 'Odd': bad multiplexer indicator 'mx'",
        "odd.dbc:13: unknown keyword 'FOO_'",
        "odd.dbc:14: CM_ refers to signal 'Nope' of message 'M'",
        "odd.dbc:15: CM_ refers to message id 5",
        "odd.dbc:16: VAL_ refers to signal 'Nope'",
        "odd.dbc:17: signal 'F' has 16 bits, a float needs 32",
        "odd.dbc:18: BA_ of attribute 'Undefined'",
        "odd.dbc:5: message 'M': signal 'S' is multiplexed by 'Missing'",
    };
    for (const char* w : expected)
        EXPECT_TRUE(anyContains(warnings, w)) << w;
    // The exact count catches surplus warnings too, such as one statement being reported twice.
    EXPECT_EQ(warnings.size(), std::size(expected));
}

TEST(DbcParser, DamagedFilesNeverCrash)
{
    // Every prefix of a file with multi-line strings and every kind of statement, and random byte
    // damage: each either loads or throws ParseError. Run under the sanitizers this also shows
    // that nothing reads out of bounds.
    std::string text = readFile(kTestData + "/dbc/cantools/multiplex_2.dbc") + kFeatures;
    // The end is included, so the last round loads the whole text. Any exception other than
    // ParseError leaves the loop and fails the test.
    for (size_t n = 0; n <= text.size(); n += 1) {
        try {
            dbc::Network::loadFromString(std::string_view(text).substr(0, n), "prefix.dbc");
        } catch (const dbc::ParseError&) {
        }
    }
    // The fixed seed gives the same damage in every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    // Mostly characters that mean something in the DBC syntax, to reach deeper into the parser
    // than random bytes would; 0x80 and 0xFF are not valid UTF-8 by themselves. The index below
    // uses sizeof noise - 1 to leave out the terminating zero.
    const char noise[] = "\"\\;:|@()[],-+.eE0123456789 \n\r\tMm_SG_BO_\x80\xFF";
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = text;
        for (int k = 0; k < 4; ++k)
            damaged[rng() % damaged.size()] = noise[rng() % (sizeof noise - 1)];
        std::vector<std::string> warnings;
        try {
            auto net = dbc::Network::loadFromString(damaged, "damaged.dbc", &warnings);
            // Whatever still loads is also decoded, since damage may have changed start bits,
            // sizes and multiplexers. The values are thrown away; only getting through matters.
            uint8_t frame[64] = {};
            for (const dbc::Message& m : net->messages())
                for (const dbc::Signal& s : m.signals())
                    if (s.isSelected(frame, 64))
                        s.rawToPhys(s.decode(frame, 64));
        } catch (const dbc::ParseError&) {
        }
    }
}

} // namespace

// Tens of thousands of signals in one message, each referred to by later statements: every reference still
// finds its own signal (names are looked up by hash, not by walking the message).
TEST(DbcParser, ManySignalsInOneMessageAreFoundByName)
{
    constexpr int kSignals = 80000;
    std::string text = "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\nBO_ 1 Wide: 8 ECU\n";
    // i % 64 keeps each one-bit signal within the 8 bytes of the message, so no layout warning
    // disturbs the count at the end. Signals may share bits without a warning.
    for (int i = 0; i < kSignals; ++i)
        text += " SG_ S" + std::to_string(i) + " : " + std::to_string(i % 64) + "|1@1+ (1,0) [0|1] \"\" ECU\n";
    // It has 8 bits where the first S7 has 1, so bitSize() shows below which of the two was kept.
    text += " SG_ S7 : 0|8@1+ (1,0) [0|255] \"\" ECU\n\n"; // a second S7 is skipped
    // Steps of 997 give 81 comments, from S0 to S79760, spread over the whole message. The check
    // below must use the same step.
    for (int i = 0; i < kSignals; i += 997)
        text += "CM_ SG_ 1 S" + std::to_string(i) + " \"c" + std::to_string(i) + "\";\n";
    text += "CM_ SG_ 1 Missing \"x\";\n";
    std::vector<std::string> warnings;
    const auto net = dbc::Network::loadFromString(text, "wide.dbc", &warnings);
    const dbc::Message& m = net->messages().at(0);
    // Fatal, because the loop below indexes by signal number. That works as signals keep the order
    // of the file and the skipped S7 takes no place.
    ASSERT_EQ(m.signals().size(), static_cast<size_t>(kSignals));
    for (int i = 0; i < kSignals; i += 997)
        EXPECT_EQ(m.signals()[static_cast<size_t>(i)].comment(), "c" + std::to_string(i));
    EXPECT_EQ(m.signals()[7].bitSize(), 1u);
    EXPECT_TRUE(anyContains(warnings, "signal 'S7' is defined twice"));
    EXPECT_TRUE(anyContains(warnings, "refers to signal 'Missing'"));
    // One for the second S7 and one for 'Missing'; a third would mean that a reference to an
    // existing signal was not found.
    EXPECT_EQ(warnings.size(), 2u);
}
