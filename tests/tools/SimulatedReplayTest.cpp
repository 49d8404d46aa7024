// A simulated drive written by record_server --out, replayed by the program's file replay input into a store
// made from the sample DBC files: the record log format matches, plain signals and the multi-frame blocks
// (cell voltages, firmware texts) arrive as the pages read them, and the undescribed identifier is counted.
#include "DataManager.h"
#include "DummyClient.h"
#include "ComplexDataSignal.h"
#include "OutboundConnectionHandler.h"
#include "SimpleDataSignal.h"
#include "link/RecordTestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace fs = std::filesystem;
using namespace recordtest;
using namespace std::chrono_literals;

namespace {

// Ends the replay on its own thread with the first record that takes the store clock past `until`: the
// store has that record (it gets each record before the sinks do) and no later one, nor the wrap back to
// the drive's start, however slowly the thread is given a processor.
class StopReplayAt : public OutboundConnectionHandler {
public:
    StopReplayAt(DataManager& store, DummyClient& replay, float until) : store(store), replay(replay), until(until) {}
    void enqueueData(const std::vector<unsigned char>&) override
    {
        if (store.getTime() <= until || !replay.isEnabled())
            return;
        replay.disable();
        std::lock_guard<std::mutex> lock(mutex_);
        stopped = true;
        changed.notify_all();
    }
    bool waitUntilStopped(std::chrono::milliseconds within)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed.wait_for(lock, within, [&] { return stopped; });
    }

private:
    DataManager& store;
    DummyClient& replay;
    const float until;
    std::mutex mutex_;
    std::condition_variable changed;
    bool stopped = false;
};

} // namespace

TEST(SimulatedReplay, DriveLogReplaysIntoTheSampleCarsSignals)
{
    ScratchFolder scratch;
    const std::string log = (scratch.path / "drive.bin").string();
    const std::string command = "'" + std::string(KELM_BINARY_DIR) + "/tools/record_server' --simulate '" +
                                KELM_SOURCE_DIR + "/dbc' --seed 4 --duration 20 --out '" + log + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    DataManager store(std::string(KELM_SOURCE_DIR) + "/dbc");
    DummyClient replay(&store);
    // The run reaches ready to drive 6 s in; stopped 12 s in, well before the end of the drive.
    StopReplayAt stopAt(store, replay, 12.0f);
    replay.addOutboundConnectionHandler(&stopAt);
    // Without waits: the pace is the replay tests' matter, and a paced replay slows down with the machine.
    replay.setDummySpeed(0.0f);
    replay.spawnHandler();
    replay.loadDummyData(log);
    ASSERT_TRUE(replay.isLoaded());
    replay.enable();
    SimpleDataSignal* state = store.getSimpleDataSignals().at("VCU_TS_State");
    SimpleDataSignal* speed = store.getSimpleDataSignals().at("VehicleSpeed");
    const bool stopped = stopAt.waitUntilStopped(120s);
    replay.stop(); // before the sink goes, whatever the wait gave
    ASSERT_TRUE(stopped) << "the replay reached 12 s of the drive";
    EXPECT_EQ(state->getLastLiveData(state).value, 4.0f);
    EXPECT_GT(speed->getLastLiveData(speed).value, 20.0f);

    // 144 cell voltages, 2 bytes each from the block's start, all plausible.
    const ComplexDataPoint cells = store.getComplexDataPointAt("AMS_CELL_VOLTAGE_ID", "RealTime", -1);
    ASSERT_NE(cells.payload, nullptr);
    for (int c = 0; c < 144; ++c) {
        const double volts = (cells.payload[2 * c] | (cells.payload[2 * c + 1] << 8)) * 0.0001;
        EXPECT_GT(volts, 3.3) << "cell " << c;
        EXPECT_LT(volts, 4.2) << "cell " << c;
    }
    // The firmware text: flags, a 40-digit hash, branch, '~', URL.
    const ComplexDataPoint git = store.getComplexDataPointAt("VCU_GIT_COMMIT_ID", "RealTime", -1);
    ASSERT_NE(git.payload, nullptr);
    const std::string text(reinterpret_cast<const char*>(git.payload));
    EXPECT_EQ(text.substr(0, 2), "10");
    EXPECT_EQ(text.substr(42, 5), "main~");
    EXPECT_NE(text.find("~https://"), std::string::npos) << text;

    EXPECT_EQ(store.getUnknownMessages().size(), 1u) << "one undescribed identifier";
}
