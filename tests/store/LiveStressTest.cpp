// Two producers enter records while the interface thread reads the store and adds and removes a
// derived signal: run under the thread sanitizer to check the live path's locking.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DataStore.h"
#include "LiveFeed.h"
#include "RecordingFiles.h"

using namespace livefeed;

TEST(LiveStress, TwoProducersAndTheInterface)
{
    TempDir tmp;
    DataStore store;
    store.loadDBCs(sampleDbcFolder());
    store.createExpression("twiceTC", "TCTargetFB * 2", false, -1e9f, 1e9f, -1e9f, 1e9f);
    constexpr uint32_t N = 20000;
    std::atomic<int> running{2};

    auto targets = [&] { // VCU targets on bus 0, and an id nobody describes on bus 3
        for (uint32_t ms = 1; ms <= N; ++ms) {
            const uint8_t v = static_cast<uint8_t>(ms);
            feed(store, record(0, 0x101, ms, {v, v, v, v, v, v, v, v}));
            if (ms % 10 == 0)
                feed(store, record(3, static_cast<uint16_t>(0x500 + ms / 10 % 40), ms, {v}));
        }
        running--;
    };
    auto inverters = [&] { // a wheel on bus 2, cell voltages on bus 1, link quality
        for (uint32_t ms = 1; ms <= N; ++ms) {
            const uint8_t v = static_cast<uint8_t>(ms);
            feed(store, record(2, 0x300, ms, {v, 0, 60, 70, 0, 1, 1, 0}));
            const uint8_t frame = ms % 49 == 48 ? 255 : static_cast<uint8_t>(ms % 49);
            feed(store, record(1, 0x220, ms, {frame, v, 0, v, 0, v, 0}));
            if (ms % 100 == 0)
                feed(store, record(0, 0xFFFF, ms, {0, 0, 0, 0, 0, 0, 0, 0}));
            if (ms % 50 == 0)
                feed(store, record(4, 0x7FF, ms, {v}));
        }
        running--;
    };

    std::thread a(targets), b(inverters);
    // The interface: reads without locks, edits derived signals under the store mutex.
    uint32_t lastClock = 0;
    bool backwards = false;
    int round = 0;
    while (running > 0) {
        const uint32_t clock = store.getClockMs();
        backwards |= clock < lastClock;
        lastClock = clock;
        (void)store.getTime();
        (void)store.getUnknownMessages().size();
        for (auto& [key, m] : store.getCanMessages())
            (void)m->getFrequency();
        if (SimpleDataSignal* s = store.getSignalByName("M1_cMotorFL"))
            (void)s->getLastLiveData(nullptr);
        (void)store.getComplexDataPointAt("AMS_CELL_VOLTAGE_ID", "RealTime", -1.0f);
        (void)store.isCSVOpen();
        (void)store.getCSVLoggedSize();
        (void)store.getCSVName();
        const std::string name = "scratch" + std::to_string(round++ % 3);
        store.createExpression(name, "tIGBTFL + M1_cMotorFL", false, -1e9f, 1e9f, -1e9f, 1e9f);
        store.deleteExpression(name);
        store.releaseRetiredSignals();
    }
    a.join();
    b.join();
    store.stopCSVLogger();

    EXPECT_FALSE(backwards);
    EXPECT_GE(store.getClockMs(), N);
    const auto messages = store.getCanMessages();
    EXPECT_EQ(messages.at(PacketHeader{0, 0, 0x101, 0})->getDataCount(), N);
    EXPECT_EQ(messages.at(PacketHeader{2, 0, 0x300, 0})->getDataCount(), N);
    EXPECT_EQ(store.getUnknownMessages().size(), 41u);
    const float tc = store.getSignalByName("TCTargetFB")->getLastLiveData(nullptr).value;
    EXPECT_EQ(store.getSignalByName("twiceTC")->getLastLiveData(nullptr).value, 2 * tc);
    EXPECT_GT(store.getCSVLoggedSize(), 0);
}

// Two receivers feed the frames of one multi-frame message at once while the interface loads and
// unloads a recording that gives the same signal a buffer of its own: frames are collected, and the
// signal's buffers changed, under the signal's lock (run under the thread sanitizer).
TEST(LiveStress, TwoProducersOnOneMultiFrameMessage)
{
    TempDir tmp;
    DataStore store;
    store.loadDBCs(sampleDbcFolder());
    ComplexDataSignal* cells = store.getComplexDataSignal("AMS_CELL_VOLTAGE_ID");
    ASSERT_NE(cells, nullptr);
    const std::string recording = (tmp.path / "cells.bin").string();
    recfiles::writeFile(recording, recfiles::complexBlock("AMS_CELL_VOLTAGE_ID", cells->getMaxPointSize(), {1, 2}));

    constexpr uint32_t N = 5000;
    std::atomic<int> running{2};
    auto producer = [&](uint8_t fill) {
        for (uint32_t ms = 1; ms <= N; ++ms) {
            const uint8_t frame = ms % 20 == 19 ? 255 : static_cast<uint8_t>(ms % 20);
            feed(store, record(1, 0x220, ms, {frame, fill, 0, fill, 0, fill, 0}));
        }
        running--;
    };
    std::thread a(producer, uint8_t{1}), b(producer, uint8_t{2});
    int loads = 0;
    while (running > 0 || loads == 0) {
        store.loadAcquisition(recording);
        (void)store.getComplexDataPointAt("AMS_CELL_VOLTAGE_ID", "RealTime", -1.0f);
        store.unloadAcquisition(recording);
        ++loads;
    }
    a.join();
    b.join();
    store.stopCSVLogger();
    const FragmentedComplexBuffer live = cells->getFullLiveComplexDataBuffer();
    EXPECT_GT(live.count1 + live.count2, 0);
    EXPECT_FALSE(cells->hasDataBuffer(recording));
}
