// The flasher against simulated control units on the simulated bus: each path of a flash as a row of a
// scenario table (replies, silences, adapter faults, damaged files), then verify, the receive path and stop.
// Reply time-outs run at a tenth of their length.
#include <gtest/gtest.h>

#include <pcan/Pcan.h>
#include <pcan/SimulatedBus.h>

#include "CANProgrammer.h"
#include "DataManager.h"
#include "HexRecord.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using pcan::Command;
using pcan::Frame;
using pcan::Reply;
namespace fs = std::filesystem;

namespace {

// Only the programmer's time-outs shrink. Delays in the scripted replies are real time, so a reply
// meant to arrive in time has to fit into the shortened wait.
constexpr double kScale = 0.1;

// A pattern in which neighbours differ, so a byte that lands one address off shows up. bytes(8, 1)
// is 1, 8, 15 and so on up to 50, and larger values wrap at 256.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Summary of the host's frames: "Q" query, "I" init, "E" erase, "A<hex>" set address, "T" terminate,
// "D<n>" data of n bytes, "R<hex>" read request.
std::vector<std::string> kinds(const std::vector<Frame>& frames)
{
    std::vector<std::string> out;
    char text[16];
    for (const Frame& f : frames) {
        const auto& d = f.data;
        if (f.id == 0xE1) {
            out.push_back("D" + std::to_string(d.size()));
        } else if (f.id == 0xE2) {
            // The address has its low byte first. The top byte is made unsigned before the shift,
            // which keeps an address of 0x80000000 or more out of the sign bit.
            std::snprintf(text, sizeof text, "R%X", d[0] | d[1] << 8 | d[2] << 16 | unsigned(d[3]) << 24);
            out.push_back(text);
        } else if (d[0] == 0x08) {
            // The address in this frame starts at byte 3: with d[6] = 8 and zeros below it, the
            // text is "A8000000".
            std::snprintf(text, sizeof text, "A%X", d[3] | d[4] << 8 | d[5] << 16 | unsigned(d[6]) << 24);
            out.push_back(text);
        } else {
            // A command byte that is not in the map yields an empty string, which matches none of
            // the expected lists and so fails the comparison.
            out.push_back(std::map<int, std::string>{{2, "Q"}, {4, "I"}, {5, "T"}, {9, "E"}}[d[0]]);
        }
    }
    return out;
}

int countOf(const std::vector<std::string>& k, const std::string& what)
{
    return static_cast<int>(std::count(k.begin(), k.end(), what));
}

// Sets up a programmer, its DataManager and a simulated bus with one unit, number 5, for each
// test. A test scripts the unit's replies, starts a job, waits until the programmer is idle and
// then looks at the frames sent, the unit's memory and the texts left in the DataManager.
class FlasherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelm_flasher_XXXXXX";
        dir = mkdtemp(pattern);
        // The simulated bus has to be in place before the programmer exists, because the
        // programmer's reader opens the channel on its own.
        bus = pcan::useSimulatedBus();
        unit = &bus->addUnit(5, "VCU");
        dm = std::make_unique<DataManager>((dir / "dbc").string());
        dm->disableCSVLogger();
        programmer = std::make_unique<CANProgrammer>(dm.get());
        programmer->setTimeoutScale(kScale);
        programmer->setReaderPoll(50us);
        // Waiting for the first open means that no test starts a job before the reader has reached
        // the bus.
        ASSERT_TRUE(until([&] { return bus->initializeCalls() > 0; })) << "the reader opens the channel";
    }
    void TearDown() override
    {
        // The programmer goes first, since it holds a plain pointer to the DataManager and its
        // reader uses the bus. Only then is the simulated bus replaced.
        programmer.reset();
        dm.reset();
        pcan::useSocketCan();
        fs::remove_all(dir);
    }

    std::string hexFile(const std::string& name, const std::string& text)
    {
        // The stream closes at the end of the statement, so a job started with the returned path
        // finds the whole text. Using a name again overwrites the file.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    // Polls a condition for at most `limit`.
    static bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
    {
        // The condition is tested before the clock, so one that already holds succeeds without a
        // pause, and a job that hangs fails the test after the limit instead of blocking it.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(200us);
        }
        return true;
    }
    void flash(const std::string& path, bool spam = false)
    {
        // The job runs on after onFlash returns. The wait relies on isBusy being true by then;
        // otherwise the checks that follow would look at a job that had not begun. A failed ASSERT
        // here leaves only this helper, not the test that called it.
        programmer->onFlash(5, path, spam);
        ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
    }

    fs::path dir;
    std::shared_ptr<pcan::SimulatedBus> bus;
    pcan::SimulatedUnit* unit = nullptr;
    std::unique_ptr<DataManager> dm;
    std::unique_ptr<CANProgrammer> programmer;
};

// 64 KiB at 0x08000000: 4096 contiguous 16-byte records, written in reverse order to show the walk sorts them.
std::string bigImage(std::map<uint32_t, uint8_t>* expect)
{
    std::vector<std::string> lines;
    for (uint32_t r = 0; r < 4096; ++r) {
        // The seed is the record number modulo 256, so neighbouring records differ and a swapped
        // pair is noticed.
        const auto data = bytes(16, static_cast<uint8_t>(r));
        for (uint32_t i = 0; i < 16; ++i)
            (*expect)[0x08000000 + r * 16 + i] = data[i];
        // The last record starts at 4095 * 16 = 0xFFF0, which still fits the 16-bit offset, so one
        // upper-address record serves the whole image.
        lines.push_back(hexRecord(0, static_cast<uint16_t>(r * 16), data));
    }
    // The type 4 record sets the upper half of the address to 0x0800. It stays in front of the
    // reversed lines because it applies to the data records that follow it.
    std::string text = hexRecord(4, 0, {0x08, 0x00});
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        text += *it;
    return text + hexRecord(1, 0, {});
}

TEST_F(FlasherTest, SixtyFourKiBImageFlashesWhole)
{
    std::map<uint32_t, uint8_t> expect;
    flash(hexFile("big.hex", bigImage(&expect)));
    EXPECT_EQ(dm->getBootloaderError(), "");
    EXPECT_EQ(dm->getProgrammerStatus(), "FINISHED");
    // The last piece of 16 bytes starts at 0x08000000 + 0xFFF0.
    EXPECT_EQ(dm->getCurrentChunkAddress(), 0x0800FFF0u);
    EXPECT_EQ(unit->memory(), expect);
    EXPECT_TRUE(unit->isTerminated());
    const auto k = kinds(bus->sent());
    ASSERT_GE(k.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(k.begin(), k.begin() + 3), (std::vector<std::string>{"I", "E", "A8000000"}));
    EXPECT_EQ(countOf(k, "D8"), 8192) << "contiguous records need one address frame";
    // Each of the 4096 records goes out as two frames of 8 bytes, which makes 8192; the four
    // others are initialise, erase, one address and terminate.
    EXPECT_EQ(k.size(), 8192u + 4);
    EXPECT_EQ(k.back(), "T");
}

TEST_F(FlasherTest, RepliesAreReadAsTheyComeNotAtTheReadersIdlePace)
{
    // With a minute's pause on an empty queue, each reply would wait up to a minute to be read: a frame
    // written wakes the reader, and while the job runs it looks again soon after (the data replies come
    // 5 ms late, when the reader has found the queue empty already).
    programmer->setReaderPoll(std::chrono::minutes(1));
    unit->onEvery(Command::Data, {Reply::Ack, 5ms});
    programmer->onFlash(5, hexFile("small.hex", hexRecord(0, 0, bytes(12, 1)) + hexRecord(1, 0, {})), false);
    // The default limit of 20 s is well below the one-minute poll, so a job whose replies waited
    // for the idle pace could not finish in time.
    ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
    EXPECT_EQ(dm->getProgrammerStatus(), "FINISHED");
    EXPECT_EQ(dm->getBootloaderError(), "");
}

// One row of the table: what the bus and the unit are told to do, and what the flash must leave
// behind. After a rejected or missing reply the expected status is the phase that was running,
// such as "ERASE"; after failed writes it is "Write Error".
struct Scenario {
    const char* what;
    std::function<void(pcan::SimulatedBus&, pcan::SimulatedUnit&)> script;
    bool spamInit;
    std::string status;
    std::string error;
    std::vector<std::string> frames; // the host's frames; empty: not checked
};

// GoogleTest finds this by its name and prints the row's title instead of the bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.what; }

// A small image: 8 bytes at 0, 12 bytes right behind, 4 bytes at 0x100.
const std::string smallImage = hexRecord(0, 0, bytes(8, 1)) + hexRecord(0, 8, bytes(12, 2)) +
                               hexRecord(0, 0x100, bytes(4, 3)) + hexRecord(1, 0, {});
// The 8 bytes at 0 need no address frame, and the 12 bytes behind them continue as 8 and 4. Only
// the jump from 20 to 0x100 needs one, hence the single "A100".
const std::vector<std::string> smallFrames = {"I", "E", "D8", "D8", "D4", "A100", "D4", "T"};

class FlasherScenarioTest : public FlasherTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(FlasherScenarioTest, EndsAsScripted)
{
    const Scenario& s = GetParam();
    // The script must be in place before the flash starts, as the first initialise frame may
    // already be the one it answers.
    s.script(*bus, *unit);
    flash(hexFile("small.hex", smallImage), s.spamInit);
    EXPECT_EQ(dm->getProgrammerStatus(), s.status);
    EXPECT_EQ(dm->getBootloaderError(), s.error);
    // With repeated initialise frames the number sent depends on timing, so those rows leave the
    // list empty and rely on the status, the error and the memory.
    if (!s.frames.empty()) {
        EXPECT_EQ(kinds(bus->sent()), s.frames);
    }
    if (s.status == "FINISHED") {
        std::map<uint32_t, uint8_t> expect;
        for (const auto& [at, data] :
             std::map<uint32_t, std::vector<uint8_t>>{{0, bytes(8, 1)}, {8, bytes(12, 2)}, {0x100, bytes(4, 3)}})
            for (size_t i = 0; i < data.size(); ++i)
                expect[at + static_cast<uint32_t>(i)] = data[i];
        // Comparing the whole map also catches bytes written to addresses that the image does not
        // contain.
        EXPECT_EQ(unit->memory(), expect);
    }
    EXPECT_FALSE(programmer->isBusy());
}

const auto noScript = [](pcan::SimulatedBus&, pcan::SimulatedUnit&) {};
// Builds the script for a single reply. With nth at 0 the reply is given to each such command;
// otherwise only to the nth one, counted from 1. The values are captured by copy because the
// script runs long after this call has returned.
auto on(Command c, Reply r, int nth = 0)
{
    return [=](pcan::SimulatedBus&, pcan::SimulatedUnit& u) { nth ? u.onNth(c, nth, r) : u.onEvery(c, r); };
}

// In failWrites the first number is how many writes fail and the last how many succeed before
// that. With 7 and 3, the frames "I", "E" and "D8" go out and the next one is given up after seven
// failures; with 6 it still gets through. With 7 and 7, only the terminate frame is lost, and the
// job must not report FINISHED. A frame that is rejected or never answered was still sent, so it
// appears in the list.
INSTANTIATE_TEST_SUITE_P(
    Paths, FlasherScenarioTest,
    ::testing::Values(
        Scenario{"happy path", noScript, false, "FINISHED", "", smallFrames},
        Scenario{"late but in time", on(Command::Data, {Reply::Ack, 30ms}), false, "FINISHED", "", smallFrames},
        Scenario{"init rejected", on(Command::Init, {Reply::Nack}), false, "INIT", "NACK Received", {"I"}},
        Scenario{"erase rejected", on(Command::Erase, {Reply::Nack}), false, "ERASE", "NACK Received", {"I", "E"}},
        Scenario{"third data frame rejected",
                 on(Command::Data, {Reply::Nack}, 3),
                 false,
                 "FLASH",
                 "NACK Received",
                 {"I", "E", "D8", "D8", "D4"}},
        Scenario{"init unanswered", on(Command::Init, {Reply::Silence}), false, "INIT", "Timeout Expired", {"I"}},
        Scenario{
            "erase unanswered", on(Command::Erase, {Reply::Silence}), false, "ERASE", "Timeout Expired", {"I", "E"}},
        Scenario{"set address unanswered",
                 on(Command::SetAddress, {Reply::Silence}),
                 false,
                 "FLASH",
                 "Timeout Expired",
                 {"I", "E", "D8", "D8", "D4", "A100"}},
        Scenario{"data unanswered",
                 on(Command::Data, {Reply::Silence}, 2),
                 false,
                 "FLASH",
                 "Timeout Expired",
                 {"I", "E", "D8", "D8"}},
        Scenario{"spam init until the unit wakes",
                 [](pcan::SimulatedBus&, pcan::SimulatedUnit& u) {
                     // Only the first three initialise frames are ignored; from the fourth on the
                     // unit answers as usual.
                     for (int n = 1; n <= 3; ++n)
                         u.onNth(Command::Init, n, {Reply::Silence});
                 },
                 // The fourth frame wakes it; one more may go out before its acknowledge is read.
                 true,
                 "FINISHED",
                 "",
                 {}},
        // Every repeated initialise is acknowledged late, and the unit is deaf until each acknowledge goes out:
        // an acknowledge still on its way must not be taken for the erase's.
        Scenario{"spam init with late duplicate acknowledges",
                 on(Command::Init, {Reply::Ack, 30ms, 2}),
                 true,
                 "FINISHED",
                 "",
                 {}},
        Scenario{"adapter recovers from six failed writes",
                 [](pcan::SimulatedBus& b, pcan::SimulatedUnit&) { b.failWrites(6, PCAN_ERROR_QXMTFULL, 3); }, false,
                 "FINISHED", "", smallFrames},
        Scenario{"seven failed writes in a row end the walk",
                 [](pcan::SimulatedBus& b, pcan::SimulatedUnit&) { b.failWrites(7, PCAN_ERROR_QXMTFULL, 3); },
                 false,
                 "Write Error",
                 "Unable to write",
                 {"I", "E", "D8"}},
        Scenario{"terminate that cannot be written is not FINISHED",
                 [](pcan::SimulatedBus& b, pcan::SimulatedUnit&) { b.failWrites(7, PCAN_ERROR_QXMTFULL, 7); },
                 false,
                 "Write Error",
                 "Unable to write",
                 {"I", "E", "D8", "D8", "D4", "A100", "D4"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) {
        // GoogleTest accepts only letters, digits and underscores in a test name, so "happy path"
        // becomes "happy_path". Titles have to stay distinct after this change.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST_F(FlasherTest, SpamInitGivesUpAfterAHundredFrames)
{
    unit->onEvery(Command::Init, {Reply::Silence});
    flash(hexFile("small.hex", smallImage), true);
    EXPECT_EQ(dm->getBootloaderError(), "Timeout Expired");
    // The list must hold nothing else: no erase may follow an initialise that was never
    // acknowledged, and no terminate either.
    EXPECT_EQ(kinds(bus->sent()), std::vector<std::string>(100, "I"));
}

TEST_F(FlasherTest, DamagedFilesStopBeforeAnyFrame)
{
    struct Case {
        const char* what;
        std::string text;  // nothing written when empty and missing is true
        std::string fault; // the error after the file's path
    } cases[] = {
        {"checksum error", smallImage + ":0100000042BC\n", ":5: checksum error"},
        {"record cut short", ":0400000001020304\n", ":1: record cut short"},
        {"record type 6", ":0100000642B7\n" + smallImage, ":1: record type 6 is not supported"},
        {"segment address", ":020000021000EC\n" + smallImage, ":1: extended segment address 0x1000 is not supported"},
        {"no data", ":00000001FF\n", ": no data record"},
        {"overlapping records", smallImage.substr(0, smallImage.size() - 12) + hexRecord(0, 4, bytes(8, 7)),
         ":4: data record overlaps the one on line 1"},
        {"data after the end record", smallImage + hexRecord(0, 0x200, bytes(4, 7)),
         ":5: record after the end-of-file record on line 4"},
    };
    for (const Case& c : cases) {
        const std::string path = hexFile("bad.hex", c.text);
        flash(path);
        EXPECT_EQ(dm->getBootloaderError(), path + c.fault) << c.what;
        // The whole file is checked before the job begins, so a fault on the last line also leaves
        // the status at "IDLE".
        EXPECT_EQ(dm->getProgrammerStatus(), "IDLE") << c.what;
    }
    flash((dir / "missing.hex").string());
    EXPECT_EQ(dm->getBootloaderError(), "Impossibile aprire il file .hex: " + (dir / "missing.hex").string());
    programmer->onVerify(5, (dir / "missing.hex").string());
    ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
    // The frames are not cleared during this test, so this covers each damaged file as well as the
    // missing one, for flash and for verify.
    EXPECT_TRUE(bus->sent().empty()) << "no unit was touched";
    EXPECT_EQ(unit->count(Command::Init), 0);
}

TEST_F(FlasherTest, AFifoNamedAsTheFileEndsTheJobAtOnce)
{
    // Without a writer, opening the FIFO the usual way would wait for ever: no error, no other job, and a
    // stop that never returns.
    const std::string path = (dir / "pipe.hex").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    flash(path);
    // The reason follows the path here, while the missing file above gets the path alone:
    // openRegularFile gives a reason only for something that exists but is not a regular file.
    EXPECT_EQ(dm->getBootloaderError(), "Impossibile aprire il file .hex: " + path + ": not a regular file");
    EXPECT_TRUE(bus->sent().empty()) << "no unit was touched";
    flash(hexFile("small.hex", smallImage));
    EXPECT_GT(unit->count(Command::Init), 0) << "the next job runs";
}

// The status word of the last flash does not stay beside the fault of the next file.
TEST_F(FlasherTest, AFileFaultClearsTheLastFlashsStatus)
{
    flash(hexFile("small.hex", smallImage));
    ASSERT_EQ(dm->getProgrammerStatus(), "FINISHED");
    flash((dir / "missing.hex").string());
    EXPECT_NE(dm->getBootloaderError(), "");
    EXPECT_EQ(dm->getProgrammerStatus(), "IDLE");
}

TEST_F(FlasherTest, LongRecordsGoOutInSixteenBytePieces)
{
    // 32 bytes at 0 and 20 bytes at 0x40: the second piece of each follows its first without an address.
    const std::string path =
        hexFile("long.hex", hexRecord(0, 0, bytes(32, 1)) + hexRecord(0, 0x40, bytes(20, 9)) + hexRecord(1, 0, {}));
    // The 20 bytes are split into 16 and 4, sent as frames of 8, 8 and 4. The first record ends at
    // 0x20, so the second at 0x40 needs the one address frame.
    flash(path);
    EXPECT_EQ(dm->getProgrammerStatus(), "FINISHED");
    EXPECT_EQ(kinds(bus->sent()),
              (std::vector<std::string>{"I", "E", "D8", "D8", "D8", "D8", "A40", "D8", "D8", "D4", "T"}));
    EXPECT_EQ(unit->memory().size(), 52u);
    EXPECT_EQ(unit->memory().at(31), bytes(32, 1)[31]);
    // 0x53 is 0x40 + 19, the last byte of the second record.
    EXPECT_EQ(unit->memory().at(0x53), bytes(20, 9)[19]);

    // Verify walks the same pieces word by word.
    bus->clearSent();
    programmer->onVerify(5, path);
    ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
    // 32 bytes are 8 words and 20 bytes are 5, so 13 reads follow the initialise frame. A verify
    // sends no erase, no address and no terminate.
    EXPECT_EQ(kinds(bus->sent()), (std::vector<std::string>{"I", "R0", "R4", "R8", "RC", "R10", "R14", "R18", "R1C",
                                                            "R40", "R44", "R48", "R4C", "R50"}));
}

TEST_F(FlasherTest, VerifyComparesTheFirstByteOfEachWordInFlash)
{
    // Flash holds bytes 0-7 at 0x10; RAM at 0x20000000 is never read.
    const std::string path = hexFile("v.hex", hexRecord(0, 0x10, bytes(8, 1)) + hexRecord(4, 0, {0x20, 0x00}) +
                                                  hexRecord(0, 0, bytes(4, 5)) + hexRecord(1, 0, {}));
    ProgrammerData& results = *dm->getProgrammerData();
    std::vector<uint8_t> held = bytes(8, 1);
    // Byte 4 is the first byte of the second word, at 0x14, so the difference shows only with the
    // second read.
    held[4] ^= 0xFF; // a compared byte differs
    unit->load(0x10, held);
    programmer->onVerify(5, path);
    ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
    EXPECT_EQ(kinds(bus->sent()), (std::vector<std::string>{"I", "R10", "R14"}));
    EXPECT_EQ(results.getReadError(), "The verifying process has found inconsistencies");
    EXPECT_FALSE(results.getReadCompleted());

    // Cleared by hand so that the empty text expected after the second run cannot be confused with
    // the message of the first.
    results.setReadError("");
    held = bytes(8, 1);
    held[1] ^= 0xFF; // only bytes 0 and 4 of the record are compared
    unit->load(0x10, held);
    programmer->onVerify(5, path);
    ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
    EXPECT_EQ(results.getReadError(), "");
    EXPECT_TRUE(results.getReadCompleted());
    EXPECT_EQ(results.getImage(), path);
    EXPECT_EQ(results.getDevice(), 5);
    EXPECT_EQ(dm->getBootloaderError(), "");
    EXPECT_EQ(dm->getProgrammerStatus(), "IDLE") << "verify writes no status word";
}

TEST_F(FlasherTest, VerifyReplyFaults)
{
    const std::string path = hexFile("v.hex", hexRecord(0, 0x10, bytes(8, 1)) + hexRecord(1, 0, {}));
    struct Case {
        const char* what;
        Reply reply;
        std::string error;
    } cases[] = {
        {"reply without a byte is no reply", {Reply::Empty}, "Timeout Expired"},
        {"reject", {Reply::Nack}, "NACK Received"},
        {"silence", {Reply::Silence}, "Timeout Expired"},
    };
    for (const Case& c : cases) {
        unit->onEvery(Command::Read, c.reply);
        // Two rows expect the same text, so the error is emptied before each run; otherwise a run
        // that reported nothing could pass on the message of an earlier one.
        dm->setBootloaderError(0, "");
        bus->clearSent();
        programmer->onVerify(5, path);
        ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
        EXPECT_EQ(dm->getBootloaderError(), c.error) << c.what;
        // The image holds two words, but after the fault at 0x10 the read at 0x14 must not go out.
        EXPECT_EQ(kinds(bus->sent()), (std::vector<std::string>{"I", "R10"})) << c.what << ": the job ends";
    }
}

TEST_F(FlasherTest, IdentifierQueryListsTheUnitsThatAnswer)
{
    // The list keeps only the low byte of the number, so 0x0105 falls together with unit 5. Its
    // reply must neither add a row nor rename the existing one.
    bus->addUnit(0x0105, "AB");
    bus->addUnit(0x12, "INV1");
    // A row from before the query: the count of two below is only reached if the query drops it.
    dm->addBootloaderIDEntry(77, "OLD");
    programmer->onGetBootloaderID();
    ASSERT_TRUE(until([&] { return dm->getDeviceEntries().size() == 2; })) << "units 5 and 0x105 share id 5";
    ASSERT_TRUE(until([&] { return bus->sent().size() == 1 && unit->count(Command::Query) == 1; }));
    const auto rows = dm->getDeviceEntries();
    EXPECT_EQ(rows.begin()->entry.getId(), 5);
    EXPECT_EQ(rows.begin()->entry.getName(), "VCU") << "the first reply keeps its name";
    EXPECT_EQ(rows.rbegin()->entry.getName(), "INV1");

    // A failed read never hands the last frame on again: the list stays empty through bus errors.
    dm->clearBootloaderIDEntries();
    // The failing reads are queued before the frame is, so the reader has to get through them
    // before it can see "END".
    bus->failReads(50, PCAN_ERROR_BUSOFF);
    // A query reply as a unit sends it: the command byte, the number 9 with its low byte first,
    // then the name ended by a zero.
    bus->inject(Frame{0xE0, {0x02, 9, 0, 'E', 'N', 'D', 0}});
    ASSERT_TRUE(until([&] { return !dm->getDeviceEntries().empty(); }));
    EXPECT_EQ(dm->getDeviceEntries().size(), 1u);
    EXPECT_EQ(dm->getDeviceEntries().begin()->entry.getName(), "END");
}

TEST_F(FlasherTest, BusyProgrammerIgnoresFlashAndQueryAndStopEndsTheJob)
{
    programmer->setTimeoutScale(1.0); // a real 30 s erase wait, which stop must cut short
    unit->onEvery(Command::Erase, {Reply::Silence});
    programmer->onFlash(5, hexFile("small.hex", smallImage), false);
    // Counting the erase frame makes sure that the job has reached the wait that stop has to
    // interrupt.
    ASSERT_TRUE(until([&] { return unit->count(Command::Erase) == 1; }));
    EXPECT_TRUE(programmer->isBusy());
    programmer->onFlash(5, hexFile("small.hex", smallImage), false);
    programmer->onVerify(5, hexFile("small.hex", smallImage));
    // A query that is accepted clears the list first, so this row survives only if the query is
    // ignored.
    dm->addBootloaderIDEntry(7, "KEEP");
    programmer->onGetBootloaderID();
    EXPECT_EQ(kinds(bus->sent()), (std::vector<std::string>{"I", "E"}));
    EXPECT_EQ(dm->getDeviceEntries().size(), 1u);

    // Run on another thread so that its duration can be measured. The limit of 10 s lies below the
    // 30 s erase wait, so a stop that merely sat the wait out would fail.
    auto stopped = std::async(std::launch::async, [&] { programmer->stop(); });
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop ends the erase wait";
    EXPECT_EQ(dm->getBootloaderError(), "") << "a stopped job reports nothing";
    programmer->onFlash(5, hexFile("small.hex", smallImage), false);
    EXPECT_FALSE(programmer->isBusy()) << "no job after stop";
}

// A flash or verify without an adapter reports the adapter, not a unit that never answered a frame that never
// went out.
TEST_F(FlasherTest, WithoutAnAdapterQueryFlashAndVerifyReportIt)
{
    bus->setAdapterPresent(false);
    const std::string fault = "No CAN adapter on the simulated bus: the interface is missing or not up";
    EXPECT_EQ(CANProgrammer::adapterFault(PCAN_USBBUS1), fault);
    programmer->onGetBootloaderID();
    // Checked without waiting: a query that finds no adapter has to report it before the call
    // returns.
    EXPECT_EQ(dm->getBootloaderError(), fault);
    EXPECT_EQ(dm->getProgrammerStatus(), "Connect Error");
    // Both ways of initialising are tried, since the repeated one has its own path to "Timeout
    // Expired" and must name the adapter instead.
    for (const bool spam : {false, true}) {
        dm->setBootloaderError(0, "");
        flash(hexFile("small.hex", smallImage), spam);
        EXPECT_EQ(dm->getBootloaderError(), fault) << "spam init " << spam;
        EXPECT_EQ(dm->getProgrammerStatus(), "Connect Error") << "spam init " << spam;
    }
    dm->setBootloaderError(0, "");
    programmer->onVerify(5, hexFile("small.hex", smallImage));
    ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
    EXPECT_EQ(dm->getBootloaderError(), fault);
    EXPECT_TRUE(bus->sent().empty());
    // Plugged in again, the reader opens the channel on its own and the next query goes out.
    const int before = bus->initializeCalls();
    bus->setAdapterPresent(true);
    // An open after the adapter's return must come from the reader, as no job is started in
    // between. The list of frames must still be empty, so the query below is the first to go out.
    ASSERT_TRUE(until([&] { return bus->initializeCalls() > before && bus->sent().empty(); }));
    programmer->onGetBootloaderID();
    ASSERT_TRUE(until([&] { return dm->getDeviceEntries().size() == 1; }));
}

} // namespace
