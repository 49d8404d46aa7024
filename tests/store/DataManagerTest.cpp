// The facade over a store built from a DBC folder: construction, unknown names in every family,
// settings reaching the signal, tables, live entry, lap times and the programmer's results.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "DataManagerFixture.h"
#include "LapTime.h"
#include "dbc/Dbc.h"

namespace {
// Marks an open side of a range: a critical range of minus to plus infinity has no limit at all.
constexpr float kInf = std::numeric_limits<float>::infinity();
const std::string LIVE = SimpleDataSignal::LIVE;
} // namespace

// A plain message gives one signal for each of its fields. A multi-frame message gives a single
// complex signal under the message's own name, so its field BlobA is not found as a signal. RSSI
// and FLASH exist without being in the DBC text.
TEST_F(DataManagerTest, ConstructionLoadsTheDbcFolderAndStartsTheProgrammerResultsEmpty)
{
    for (const char* name : {"Speed", "Distance", "Gear", "bSDC_Rear_Imd", "bSDC_Front_Bots", "RSSI"})
        EXPECT_TRUE(dm->simpleSignalExists(name)) << name;
    EXPECT_FALSE(dm->simpleSignalExists("BLOB"));
    EXPECT_FALSE(dm->simpleSignalExists("BlobA"));
    EXPECT_TRUE(dm->isComplexDataSignal("BLOB"));
    // The point size agrees with the 6 in the comment "complex 6:50" that the DBC text attaches to
    // message 300.
    EXPECT_EQ(dm->getComplexPointSize("BLOB"), 6);
    EXPECT_EQ(dm->getComplexDataSignal("BLOB"), dm->getComplexDataSignals().at("BLOB"));

    const auto messages = dm->getCanMessages();
    EXPECT_EQ(messages.size(), 4u); // Drive, BLOB, FLASH, RSSI
    // The lookup gives bus 1, from the file name CAN1_test.dbc, and id 256, with the length and
    // time fields left at 0.
    ASSERT_TRUE(messages.count(PacketHeader{1, 0, 256, 0}));
    EXPECT_EQ(messages.at(PacketHeader{1, 0, 256, 0})->getMessageName(), "Drive");

    EXPECT_EQ(dm->getProgrammerStatus(), "IDLE");
    EXPECT_EQ(dm->getBootloaderError(), "");
    EXPECT_EQ(dm->getCurrentChunkAddress(), 0u);
    EXPECT_TRUE(dm->getDeviceEntries().empty());
    EXPECT_TRUE(dm->getLoadedAcquisitions().empty());
    EXPECT_FLOAT_EQ(dm->getTime(), 0.0f);
}

// The empty name, a name of nothing and the name of a multi-frame signal all answer with the neutral
// values, setters change nothing, and no table gains an entry.
TEST_F(DataManagerTest, NamesOfNoPlainSignalGiveNeutralAnswersAndAddNoEntry)
{
    // Sizes taken before the loop, so that an entry slipped in by a setter or a getter shows at
    // the end.
    const size_t plain = dm->getSimpleDataSignals().size();
    const size_t complex = dm->getComplexDataSignals().size();
    for (const std::string name : {"", "NoSuchSignal", "BLOB"}) {
        SCOPED_TRACE("name '" + name + "'");
        // Setters first: none may create the signal the getters then find.
        dm->setSignalScaleFactor(name, 3.0f);
        dm->setMinimumValue(name, -5.0f);
        dm->setMaximumValue(name, 5.0f);
        dm->setDefaultColorSet(name, true);
        dm->setSignal(name, nullptr);
        dm->setColor(name, LIVE, {1, 1, 1, 1});
        dm->setIsBitmap(name, true);
        dm->setSignalOffset(name, 2.0f);

        EXPECT_EQ(dm->getFormattedSignalScale(name), "100.0%");
        EXPECT_EQ(dm->getFormattedSignalOffset(name), "0.0");
        EXPECT_EQ(dm->getSignalScaleFactor(name), 1.0f);
        EXPECT_EQ(dm->getMinimumValue(name), 0.0f);
        EXPECT_EQ(dm->getMaximumValue(name), 0.0f);
        EXPECT_EQ(dm->getSignalYRange(name), std::make_pair(0.0f, 0.0f));
        // The neutral colour is opaque black, and asking for the inverted one gives black again,
        // not white.
        EXPECT_EQ(dm->getColor(name, LIVE, false), (Color4{0, 0, 0, 1}));
        EXPECT_EQ(dm->getColor(name, LIVE, true), (Color4{0, 0, 0, 1}));
        EXPECT_FALSE(dm->isDefaultColor(name));
        EXPECT_EQ(dm->getSignal(name), nullptr);
        EXPECT_EQ(dm->getSignalTransmitterNode(name), "Unknown");
        EXPECT_EQ(dm->getSignalConvertedString(name, 2.5f, 7), "2.500000");
        EXPECT_TRUE(dm->isSignalBufferEmpty(name, LIVE));
        EXPECT_FALSE(dm->getIsBitmap(name));
        EXPECT_EQ(dm->getSignalOffset(name), 0.0f);
        // With no limit on either side, no value of an unknown signal can count as critical.
        EXPECT_EQ(dm->getCriticalRange(name), std::make_pair(-kInf, kInf));

        const DataPoint p = dm->getDataPointAt(name, LIVE, -1.0f, "");
        EXPECT_EQ(p.raw, 0u);
        EXPECT_EQ(p.value, 0.0f);
        EXPECT_EQ(p.time, 0.0f);
        // The existing signal named in the last argument does not help: the first name decides,
        // and the point stays empty.
        const DataPoint q = dm->getScaledDataPointAt(name, LIVE, 1.0f, "Speed");
        EXPECT_EQ(q.raw, 0u);
        EXPECT_EQ(q.time, 0.0f);
        EXPECT_TRUE(dm->getDownsampledBuffers(name, 0, 10, 1, 100, "").empty());
        EXPECT_TRUE(dm->getDownsampledBuffers(name, 0, 1, 100, "").empty());
        EXPECT_TRUE(dm->getScaledDownsampledBuffers(name, 0, 10, 1, 100, "").empty());
        EXPECT_TRUE(dm->getScaledDownsampledBuffers(name, 0, 1, 100, "").empty());
        EXPECT_TRUE(dm->getNormalizedBuffers(name, 0, 10, 1, 100, "").empty());
        EXPECT_TRUE(dm->getDataBuffers(name, "").empty());
        EXPECT_TRUE(dm->getDataBuffers(name, 0, "").empty());
        EXPECT_TRUE(dm->getDataBuffers(name, 0, 10, "").empty());
        EXPECT_TRUE(dm->getDataPointsAt(name, 1, "").empty());
        EXPECT_TRUE(dm->getScaledDataPointsAt(name, 1, "").empty());
        // The single-buffer calls return an object instead of a list, so empty here means no
        // points and a range of 0 to 0.
        for (const DownsampledBuffer& b : {dm->getScaledDownsampledBuffer(name, LIVE, 0, 10, 1, 100, ""),
                                           dm->getNormalizedBuffer(name, LIVE, 0, 10, 1, 100, "")}) {
            EXPECT_TRUE(b.points.empty());
            EXPECT_EQ(b.min, 0.0f);
            EXPECT_EQ(b.max, 0.0f);
        }
    }
    EXPECT_EQ(dm->getSimpleDataSignals().size(), plain);
    EXPECT_EQ(dm->getComplexDataSignals().size(), complex);
    EXPECT_TRUE(dm->getSDCNodes().count("bSDC_Rear_Imd"));

    // The multi-frame family answers its own names, and unknown ones with an empty point.
    const ComplexDataPoint none = dm->getComplexDataPointAt("Speed", LIVE, -1.0f);
    EXPECT_EQ(none.payload, nullptr);
    EXPECT_EQ(none.time, 0.0f);
    EXPECT_EQ(dm->getComplexPointSize("Speed"), 0);
    EXPECT_EQ(dm->getComplexDataSignal("Speed"), nullptr);
}

TEST_F(DataManagerTest, SettingsReachTheNamedSignal)
{
    SimpleDataSignal* speed = sig("Speed");
    ASSERT_NE(speed, nullptr);

    // Each case pairs a setter with a check that reads the value back. The checks run straight
    // after their setter on the same signal, so earlier settings are still in force when a later
    // case runs.
    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {"scale", [&] { dm->setSignalScaleFactor("Speed", 2.5f); },
         [&] {
             return speed->getScaleFactor() == 2.5f && dm->getSignalScaleFactor("Speed") == 2.5f &&
                    dm->getFormattedSignalScale("Speed") == "250.0%";
         }},
        {"offset", [&] { dm->setSignalOffset("Speed", -1.5f); },
         [&] { return dm->getSignalOffset("Speed") == -1.5f && dm->getFormattedSignalOffset("Speed") == "-1.500"; }},
        {"min/max",
         [&] {
             dm->setMinimumValue("Speed", -3.0f);
             dm->setMaximumValue("Speed", 7.0f);
         },
         [&] {
             return dm->getSignalYRange("Speed") == std::make_pair(-3.0f, 7.0f) &&
                    dm->getMinimumValue("Speed") == -3.0f && dm->getMaximumValue("Speed") == 7.0f;
         }},
        {"bitmap", [&] { dm->setIsBitmap("Speed", true); }, [&] { return dm->getIsBitmap("Speed"); }},
        {"default colour flag", [&] { dm->setDefaultColorSet("Speed", true); },
         [&] { return dm->isDefaultColor("Speed") && speed->getDefaultAcquisitionColorSet(); }},
        {"colour",
         [&] {
             dm->setColor("Speed", LIVE, {0.2f, 0.4f, 0.6f, 1.0f});
         },
         [&] {
             // Inverting takes each colour channel from 1 and keeps the alpha. The expected values
             // are written as subtractions because the comparison is exact and 1.0f - 0.2f need
             // not be the same float as 0.8f.
             return dm->getColor("Speed", LIVE, false) == Color4{0.2f, 0.4f, 0.6f, 1.0f} &&
                    dm->getColor("Speed", LIVE, true) == Color4{1.0f - 0.2f, 1.0f - 0.4f, 1.0f - 0.6f, 1.0f};
         }},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_TRUE(c.holds()) << c.what;
    }

    // What the DBC file said, read through the facade.
    EXPECT_EQ(dm->getCriticalRange("Speed"), std::make_pair(-kInf, 120.0f));
    EXPECT_EQ(dm->getSignalTransmitterNode("Speed"), "VCU");
    ASSERT_NE(dm->getSignal("Gear"), nullptr);
    EXPECT_EQ(dm->getSignal("Gear")->name(), "Gear");
    EXPECT_EQ(dm->getSignalConvertedString("Gear", 1.0f, 1), sig("Gear")->getSignalConvertedString(1.0f, 1));
    // A known signal asked for an unknown recording answers with alpha 255, unlike the alpha of 1
    // that an unknown signal gives.
    EXPECT_EQ(dm->getColor("Speed", "no such recording", false), (Color4{0, 0, 0, 255}));

    // setSignal re-points the description; getMessage/setMessage stay on the store.
    const dbc::Signal* gear = dm->getSignal("Gear");
    // Speed now carries the description of Gear but keeps its own parent message, as the check on
    // the store shows. The transmitter is read from that message, so clearing it turns the answer
    // into Unknown.
    dm->setSignal("Speed", gear);
    EXPECT_EQ(dm->getSignal("Speed"), gear);
    DataStore* store = dm->getDataStore();
    EXPECT_EQ(store->getMessage("Speed"), speed->getParentMessage());
    store->setMessage("Speed", nullptr);
    EXPECT_EQ(dm->getSignalTransmitterNode("Speed"), "Unknown");
    EXPECT_EQ(store->getMessage("NoSuchSignal"), nullptr);
}

TEST_F(DataManagerTest, TablesMessagesAndShutdownCircuitNodes)
{
    // getSimpleDataSignals is the store's own table: a signal created afterwards shows through an
    // earlier reference.
    DataStore::SignalMap& table = dm->getSimpleDataSignals();
    EXPECT_EQ(&table, &dm->getSimpleDataSignals());
    // The infinite bounds leave the new expression unlimited. The reference taken above must still
    // be valid after this insertion and must show the new entry.
    dm->createExpression("Twice", "Speed * 2", false, -kInf, kInf, -kInf, kInf);
    EXPECT_TRUE(table.count("Twice"));

    const auto sorted = dm->getSimpleDataSignalsSorted();
    EXPECT_EQ(sorted.size(), table.size());
    EXPECT_TRUE(
        std::is_sorted(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_EQ(sorted.begin()->first, "Distance"); // upper case sorts before "bSDC_..."

    // The two shutdown-circuit signals come ordered by name, so Front precedes Rear although the
    // DBC text lists Rear first. The entries point at the store's own signals and are not copies.
    const auto sdc = dm->getSDCNodes();
    ASSERT_EQ(sdc.size(), 2u);
    EXPECT_EQ(sdc.begin()->first, "bSDC_Front_Bots");
    EXPECT_EQ(sdc.rbegin()->first, "bSDC_Rear_Imd");
    EXPECT_EQ(sdc.begin()->second, sig("bSDC_Front_Bots"));

    EXPECT_TRUE(dm->deleteExpression("Twice"));
    // Signals from the DBC cannot be deleted this way: the call returns false, the same answer as
    // for an unknown name.
    EXPECT_FALSE(dm->deleteExpression("Speed"));
    EXPECT_FALSE(dm->deleteExpression("NoSuchSignal"));
}

TEST_F(DataManagerTest, LiveRecordsArePaddedToSixteenBytes)
{
    // An unknown message keeps the first 8 data bytes it arrived with: the 4 the record lacks are 0.
    std::vector<uint8_t> shortRecord(8);
    PacketHeader{3, 4, 0x123, 1000}.toBytes(shortRecord.data());
    shortRecord.insert(shortRecord.end(), {0x11, 0x22, 0x33, 0x44});
    dm->unpackData(LIVE, shortRecord);
    const auto unknown = dm->getUnknownMessages();
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown.begin()->second->getRawData(), 0x44332211u);

    // A whole Drive record decodes; the store clock follows it.
    std::vector<uint8_t> drive(8);
    PacketHeader{1, 8, 256, 2000}.toBytes(drive.data());
    // Speed is E8 03, low byte first: 0x03E8 = 1000, times 0.1 gives 100. Distance is 10 and Gear
    // is 1; the byte 02 sets bit 41, bSDC_Front_Bots, and leaves bit 40 clear. The header's 2000
    // ms sets the clock to 2 s.
    drive.insert(drive.end(), {0xE8, 0x03, 0x0A, 0x00, 0x01, 0x02, 0, 0});
    dm->unpackData(LIVE, drive);
    const DataPoint p = dm->getDataPointAt("Speed", LIVE, -1.0f, "");
    EXPECT_FLOAT_EQ(p.value, 100.0f);
    EXPECT_EQ(p.raw, 1000u);
    EXPECT_FLOAT_EQ(dm->getTime(), 2.0f);
    EXPECT_FALSE(dm->isSignalBufferEmpty("Speed", LIVE));
    EXPECT_TRUE(dm->getCanMessages().at(PacketHeader{1, 0, 256, 0})->getArrivedAtLeastOnce());
    // Clears the mark on known and unknown messages alike; the messages themselves stay in their
    // tables.
    dm->flagAllMessagesAsNeverArrived();
    EXPECT_FALSE(dm->getCanMessages().at(PacketHeader{1, 0, 256, 0})->getArrivedAtLeastOnce());
    EXPECT_FALSE(dm->getUnknownMessages().begin()->second->getArrivedAtLeastOnce());

    // The clock reads 0 after this call, not 1.234. The live offset is added on reading: the clock
    // goes from 0 to 2, and the point stored at 2 s is returned with time 4.
    dm->setTime(1234);
    EXPECT_FLOAT_EQ(dm->getTime(), 0.0f);
    dm->setOffset(LIVE, 2.0f);
    EXPECT_FLOAT_EQ(dm->getOffset(LIVE), 2.0f);
    EXPECT_FLOAT_EQ(dm->getTime(), 2.0f);
    EXPECT_FLOAT_EQ(dm->getDataPointAt("Speed", LIVE, -1.0f, "").time, 4.0f);
}

TEST_F(DataManagerTest, LapTimesAreOwnedByTheStoreAndListedHighestFirst)
{
    // A null lap is ignored; the count of three below would show an entry made for it.
    dm->addLapTime(nullptr);
    // Ids are added out of order so that the descending list must come from the table's ordering
    // and not from insertion.
    for (int id : {3, 9, 5})
        dm->addLapTime(new LapTime(id, "lap", "0", std::to_string(id)));
    dm->addLapTime(new LapTime(9, "lap", "0", "again")); // same id: dropped, and freed by the store
    const auto laps = dm->getLapTimes();
    ASSERT_EQ(laps.size(), 3u);
    std::vector<int> ids;
    for (const auto& [id, lap] : laps)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int>{9, 5, 3}));
    EXPECT_EQ(laps.at(9)->getLapTime(), "9");
}

TEST_F(DataManagerTest, ExpressionErrorsPassThroughUnchanged)
{
    // A name already taken by a DBC signal is refused, even though the expression itself refers to
    // a signal that exists.
    EXPECT_THROW(dm->createExpression("Speed", "Distance + 1", false, 0, 0, 0, 0), std::exception);
    // Caught by hand because the exact message matters, not just the type; FAIL covers the case
    // where nothing is thrown.
    try {
        dm->createExpression("D", "derivative(Nope)", false, 0, 0, 0, 0);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Signal Nope does not exist");
    }
    try {
        dm->updateExpressionString("Missing", "1");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Signal Missing does not exist");
    }
    dm->createExpression("Old", "Speed + 1", false, -kInf, kInf, -kInf, kInf);
    // After a rename the old name must be gone and the new one must accept updates, so the update
    // below goes through the new name.
    dm->renameExpression("Old", "New");
    EXPECT_TRUE(dm->simpleSignalExists("New"));
    EXPECT_FALSE(dm->simpleSignalExists("Old"));
    dm->updateExpressionString("New", "Speed + 2");
    EXPECT_EQ(sig("New")->getExpressionString(), "Speed + 2");
}

TEST_F(DataManagerTest, RecorderForwards)
{
    EXPECT_FALSE(dm->isCSVLoggerEnabled()); // the fixture disables it
    // Enabling alone opens no file, so after disabling again there is no name and no size. The
    // stop at the end runs with nothing open.
    dm->enableCSVLogger();
    EXPECT_TRUE(dm->isCSVLoggerEnabled());
    dm->disableCSVLogger();
    EXPECT_FALSE(dm->isCSVOpen());
    EXPECT_EQ(dm->getCSVName(), "");
    EXPECT_EQ(dm->getCSVLoggedSize(), 0);
    dm->stopCSVLogger();
}

// --- Programmer results -----------------------------------------------------------------------------

TEST_F(DataManagerTest, DeviceEntriesJoinKnownDevicesWithTheirHexFiles)
{
    dm->addBootloaderIDEntry(18, "INV1");
    dm->addBootloaderIDEntry(5, "VCU\0");
    dm->mapDeviceIDHex(18, "/fw/inv.hex");
    // A path for a device that has not answered makes no row, so there are two rows and not three.
    // It is kept and joins device 40 once that one is added below.
    dm->mapDeviceIDHex(40, "/fw/orphan.hex");
    const auto rows = dm->getDeviceEntries();
    ASSERT_EQ(rows.size(), 2u);
    auto it = rows.begin();
    // Rows are ordered by id, so 5 comes first although 18 was added before it.
    EXPECT_EQ(it->entry.getId(), 5);
    EXPECT_EQ(it->entry.getName(), "VCU");
    EXPECT_EQ(it->hexPath, "");
    ++it;
    EXPECT_EQ(it->entry.getId(), 18);
    EXPECT_EQ(it->hexPath, "/fw/inv.hex");
    // Asking created no path for 5, and the path of 40 waits for its device.
    EXPECT_EQ(dm->getDeviceEntries().begin()->hexPath, "");
    dm->addBootloaderIDEntry(40, "BMS");
    EXPECT_EQ(dm->getDeviceEntries().rbegin()->hexPath, "/fw/orphan.hex");

    // Clearing the devices keeps the HEX choices.
    dm->clearBootloaderIDEntries();
    EXPECT_TRUE(dm->getDeviceEntries().empty());
    dm->addBootloaderIDEntry(18, "INV1");
    EXPECT_EQ(dm->getDeviceEntries().begin()->hexPath, "/fw/inv.hex");
}

TEST_F(DataManagerTest, BootloaderIdEntryNamesAreAtMostFourBytes)
{
    // A reply's name field is exactly four bytes with no terminator of its own: the bytes after it
    // (here a guard) must not be read.
    const char reply[8] = {'A', 'B', 'C', 'D', 'X', 'Y', '\0', '\0'};
    struct Case {
        int id;
        const char* name;
        uint8_t wantId;
        std::string wantName;
    };
    const Case cases[] = {
        {0x1A2, "ABCDEF", 0xA2, "ABCD"}, // id keeps its low 8 bits, name its first 4 bytes
        {0xA2, "ZZZZ", 0xA2, "ABCD"},    // listed already: keeps its first name
        {7, "Q\0RS", 7, "Q"},            // a zero byte ends the name
        {8, "", 8, ""},
        {9, reply, 9, "ABCD"},
        {10, nullptr, 10, ""},
    };
    for (const Case& c : cases)
        dm->addBootloaderIDEntry(c.id, c.name);
    const auto rows = dm->getDeviceEntries();
    // Six cases give five rows, because 0x1A2 cut to 8 bits is 0xA2 and meets the second case.
    ASSERT_EQ(rows.size(), 5u);
    for (const Case& c : cases) {
        // An entry with the id alone, its name and path left empty, is enough to find the row.
        auto it = rows.find(DeviceEntry_t{ProgrammerEntry(c.wantId, ""), ""});
        ASSERT_NE(it, rows.end()) << int(c.wantId);
        EXPECT_EQ(it->entry.getName(), c.wantName) << int(c.wantId);
    }
}

TEST_F(DataManagerTest, ProgrammerStatusErrorsAndProgress)
{
    dm->setProgrammerStatus("FLASH");
    dm->setBootloaderError(0x12, "Write Error at 0x8000");
    dm->setCurrentChunkAddress(0x08004000);
    // Neither the read error nor the completed read touches the bootloader error or the status set
    // before: both are still returned below.
    dm->setReadError("mismatch at 0x10");
    dm->setReadCompleted(0x12, "/fw/a.hex");
    EXPECT_EQ(dm->getProgrammerStatus(), "FLASH");
    EXPECT_EQ(dm->getBootloaderError(), "Write Error at 0x8000");
    EXPECT_EQ(dm->getCurrentChunkAddress(), 0x08004000u);
    dm->setBootloaderError(0, ""); // the panel's close button
    EXPECT_EQ(dm->getBootloaderError(), "");
}

// The programmer's threads write while the GUI thread copies every frame; every copy must be whole.
TEST_F(DataManagerTest, ProgrammerResultsStayWholeUnderConcurrentWriters)
{
    // Each string repeats one letter, so a copy taken halfway through a write would show as a
    // mixture. At 64 characters they are too long for the space a string keeps inside itself, so
    // assigning them works on heap memory.
    const std::string a(64, 'a'), b(64, 'b');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            dm->setProgrammerStatus(i % 2 ? a : b);
            dm->setBootloaderError(1, i % 2 ? b : a);
            // The ids run from 0 to 199 and the table is emptied every 50 rounds, so the reader
            // copies it while it grows and shrinks. The name never varies, which lets any other
            // text be recognised as damage.
            dm->addBootloaderIDEntry(i % 200, "DEV");
            if (i % 50 == 0)
                dm->clearBootloaderIDEntries();
            dm->mapDeviceIDHex(static_cast<uint8_t>(i), i % 2 ? a : b);
        }
        done = true;
    });
    int reads = 0;
    // Reads go on until the writer is done, and for at least 100 rounds even if it finishes early.
    // The first reads may come before any write, which is why IDLE and an empty error are
    // accepted.
    while (!done || reads < 100) {
        const std::string s = dm->getProgrammerStatus();
        EXPECT_TRUE(s == a || s == b || s == "IDLE");
        const std::string e = dm->getBootloaderError();
        EXPECT_TRUE(e == a || e == b || e.empty());
        for (const DeviceEntry_t& row : dm->getDeviceEntries())
            EXPECT_EQ(row.entry.getName(), "DEV");
        ++reads;
    }
    writer.join();
}
