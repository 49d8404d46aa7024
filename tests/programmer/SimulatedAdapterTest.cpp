// The programmer on the simulated bus the program uses without hardware: the variable's values, and a query
// and a flash of one of its units through the CAN_* calls, told on standard error, and what a flash leaves held.
#include <gtest/gtest.h>

#include <pcan/Pcan.h>
#include <pcan/SimulatedBus.h>

#include "CANProgrammer.h"
#include "DataManager.h"
#include "HexRecord.h"
#include "SimulatedAdapter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool until(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

TEST(SimulatedAdapterTest, OnlyAValueOtherThanZeroAsksForIt)
{
    struct Case {
        const char* value;
        bool asked;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const Case& c : cases)
        EXPECT_EQ(simulatedAdapterAsked(c.value), c.asked) << (c.value ? c.value : "(unset)");
}

// The program's simulated bus behind a programmer; standard error is captured from the start, so `told()`
// holds what the bus announced.
class OnTheSimulatedBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kelm_simadapter_XXXXXX";
        dir = mkdtemp(pattern);
        testing::internal::CaptureStderr();
        useSimulatedAdapter();
        dm = std::make_unique<DataManager>((dir / "dbc").string());
        dm->disableCSVLogger();
        programmer = std::make_unique<CANProgrammer>(dm.get());
        programmer->setReaderPoll(50us);
    }
    void TearDown() override
    {
        if (!toldRead)
            told();
        programmer.reset();
        dm.reset();
        pcan::useSocketCan();
        fs::remove_all(dir);
    }
    std::string told()
    {
        toldRead = true;
        return testing::internal::GetCapturedStderr();
    }
    void flash(uint16_t unit, const std::string& hex)
    {
        programmer->onFlash(unit, hex, false);
        ASSERT_TRUE(until([&] { return !programmer->isBusy(); }));
        EXPECT_EQ(dm->getProgrammerStatus(), "FINISHED");
        EXPECT_EQ(dm->getBootloaderError(), "");
    }

    fs::path dir;
    std::unique_ptr<DataManager> dm;
    std::unique_ptr<CANProgrammer> programmer;
    bool toldRead = false;
};

TEST_F(OnTheSimulatedBus, TwoUnitsAnswerAndAFlashIsTold)
{
    programmer->onGetBootloaderID();
    ASSERT_TRUE(until([&] { return dm->getDeviceEntries().size() == 2; }));
    EXPECT_EQ(dm->getDeviceEntries().begin()->entry.getName(), "VCU");
    EXPECT_EQ(dm->getDeviceEntries().rbegin()->entry.getId(), 32u);

    const std::string hex = (dir / "vcu.hex").string();
    std::ofstream(hex) << hexRecord(0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) << hexRecord(1, 0, {});
    flash(16, hex);
    EXPECT_EQ(told(), "simulated CAN: the programmer talks to units 16 (VCU) 32 (BMS) on a simulated bus\n"
                      "simulated CAN: unit 16 (VCU) flashed, 10 bytes\n");
}

// Heap in use, in bytes: what malloc handed out and has not been given back.
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST_F(OnTheSimulatedBus, AFlashLeavesOnlyTheUnitsMemoryBehind)
{
    // 256 KiB in 16384 records. The unit keeps what it was sent, about as many bytes as the image holds;
    // no frame log, image copy or queue may outlive the flash (a log of its 32768 frames and a map node per
    // byte held 15 MB).
    const std::string hex = (dir / "big.hex").string();
    {
        std::ofstream out(hex);
        std::vector<uint8_t> data(16);
        for (uint32_t r = 0; r < 16384; ++r) {
            if (r % 4096 == 0)
                out << hexRecord(4, 0, {0x08, static_cast<uint8_t>(r / 4096)});
            for (uint8_t i = 0; i < 16; ++i)
                data[i] = static_cast<uint8_t>(r + i);
            out << hexRecord(0, static_cast<uint16_t>(r * 16), data);
        }
        out << hexRecord(1, 0, {});
    }
    const size_t before = heapInUse();
    flash(16, hex);
    const size_t held = heapInUse() - std::min(before, heapInUse());
    EXPECT_LT(held, 512u * 1024) << "bytes held after flashing 256 KiB";
    EXPECT_NE(told().find("unit 16 (VCU) flashed, 262144 bytes"), std::string::npos);
}

} // namespace
