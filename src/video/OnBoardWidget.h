#pragma once
// On-board video panel. Every video panel plays on one process-wide timeline kept in the statics below:
// one time in seconds, one play state, one frame-step counter, the set of live panels and the durations of
// their loaded videos. While a video plays the shell's cursor and the shared X range of linked line graphs
// follow it; hovering a line graph seeks every video to the hovered time.
//
// The class is spread over several files by topic:
//   OnBoardWidgetTimeline.cpp   the shared timeline, the panel registry and the acquisition offsets
//
// Threads: the GUI thread runs everything here except what the panels' decode threads and audio callbacks
// read (the scalars, each panel's seek request and the acquisition offsets).
#include "Widget.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

class OnBoardWidget : public Widget {
public:
    OnBoardWidget(KelmController* controller, KelmGUI* gui);
    ~OnBoardWidget() override;

    void render() override;

    // --- Shared timeline ----------------------------------------------------------------------------------
    // Once per frame from the shell: advances a playing timeline by the frame's delta time (capped at the
    // longest video) and, while playing or once after a seek, publishes the time as the global X value and
    // as the end of the linked graphs' shared X range.
    static void updateGlobalTime(KelmGUI* gui);
    // seekWithoutUpdatingGlobalTime, then ask the next updateGlobalTime to publish the time once.
    static void seek(double seconds);
    // Pauses and sends every panel to the time (capped at the longest video; no lower bound).
    static void seekWithoutUpdatingGlobalTime(double seconds);
    static bool isVideoPlaying() { return s_isPlaying.load(); }
    static double getGraphTime() { return s_graphTime.load(); }
    static double getSyncedDuration() { return s_syncedTimelineDuration; }
    static void togglePlayPause();
    // Ignored while playing.
    static void requestFrameStep();
    static void registerWidgetDuration(int widgetId, double seconds);
    static void unregisterWidgetDuration(int widgetId);

    // Video start offset of an acquisition in seconds (0 when none was set). Safe from any thread.
    static float getAcquisitionOffset(const std::string& acquisition);
    static void setAcquisitionOffset(const std::string& acquisition, float seconds);

    // The pending seek of this panel: a negative value means none. Taking it leaves -1.
    double takeSeekRequest() { return seekRequest.exchange(-1.0); }
    double peekSeekRequest() const { return seekRequest.load(); }

    static std::atomic<double> s_graphTime;
    static std::atomic<bool> s_isPlaying;
    static std::atomic<bool> s_updateGlobalTime;
    static std::atomic<int> s_frameStepCounter;

private:
    static std::unordered_set<OnBoardWidget*> s_activeInstances;
    static std::unordered_map<int, double> s_activeVideoDurations;
    // Written only under s_staticMutex, read on the GUI thread without it.
    static double s_syncedTimelineDuration;
    static std::unordered_map<std::string, float> s_acquisitionOffsets;
    // Guards s_activeInstances and s_activeVideoDurations and is held while seeks are handed out.
    static std::mutex s_staticMutex;
    // Guards s_acquisitionOffsets alone, so decode threads and audio callbacks never wait for a seek.
    static std::mutex s_offsetsMutex;

    std::atomic<double> seekRequest{-1.0};
};
