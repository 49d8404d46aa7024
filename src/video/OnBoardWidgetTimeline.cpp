// The shared video timeline: time, play state, frame steps, the registry of panels and video durations,
// and the per-acquisition video offsets.
#include "OnBoardWidget.h"

#include "KelmGUI.h"
#include "LineGraphWidget.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

// Runs one clock for the video panels: each update adds the frame's delta time while playing, then
// passes the result to the shell and the line graphs. A seek pauses that clock and hands the new
// time to the registered panels. Registering or removing a duration only recomputes the cap; the
// current time is clamped when an update or a seek next writes it.
std::atomic<double> OnBoardWidget::s_graphTime{0.0};
std::atomic<bool> OnBoardWidget::s_isPlaying{false};
std::atomic<bool> OnBoardWidget::s_updateGlobalTime{false};
std::atomic<int> OnBoardWidget::s_frameStepCounter{0};
std::unordered_set<OnBoardWidget*> OnBoardWidget::s_activeInstances;
std::unordered_map<int, double> OnBoardWidget::s_activeVideoDurations;
// DBL_MAX means no duration is registered, so std::min leaves the time uncapped.
double OnBoardWidget::s_syncedTimelineDuration = DBL_MAX;
std::unordered_map<std::string, float> OnBoardWidget::s_acquisitionOffsets;
std::mutex OnBoardWidget::s_staticMutex;
std::mutex OnBoardWidget::s_offsetsMutex;

void OnBoardWidget::updateGlobalTime(KelmGUI* gui)
{
    if (s_isPlaying.load()) {
        const double advanced = s_graphTime.load() + static_cast<double>(ImGui::GetIO().DeltaTime);
        s_graphTime.exchange(std::min(s_syncedTimelineDuration, advanced));
    }
    if (!s_isPlaying.load() && !s_updateGlobalTime.load())
        return;
    const double t = s_graphTime.load();
    if (gui)
        gui->setGlobalXValue(t);
    const auto [min, max] = LineGraphWidget::getGlobalXAxisLimit();
    // The range keeps its width and ends at the current time: limits of 10 to 30 at t = 50 become
    // 30 to 50.
    LineGraphWidget::setGlobalXAxisLimit({t - (max - min), t});
    s_updateGlobalTime.store(false);
}

void OnBoardWidget::seek(double seconds)
{
    seekWithoutUpdatingGlobalTime(seconds);
    s_updateGlobalTime.store(true);
}

void OnBoardWidget::seekWithoutUpdatingGlobalTime(double seconds)
{
    s_graphTime.store(std::min(seconds, s_syncedTimelineDuration));
    s_isPlaying.store(false);
    std::lock_guard<std::mutex> lock(s_staticMutex);
    // Read back after capping, so with a longest video of 60 s a seek to 75 sends the panels 60.
    const double t = s_graphTime.load();
    for (OnBoardWidget* panel : s_activeInstances)
        panel->playback.requestSeek(t);
}

void OnBoardWidget::togglePlayPause()
{
    bool playing = s_isPlaying.load();
    // A failed exchange reloads `playing`, so the retry flips the current state, not a stale one.
    while (!s_isPlaying.compare_exchange_weak(playing, !playing)) {
    }
}

void OnBoardWidget::requestFrameStep()
{
    if (!s_isPlaying.load())
        ++s_frameStepCounter;
}

void OnBoardWidget::registerWidgetDuration(int widgetId, double seconds)
{
    std::lock_guard<std::mutex> lock(s_staticMutex);
    s_activeVideoDurations[widgetId] = seconds;
    // Rescanned in full because an id may register again with a shorter duration: 90 replaced by
    // 40 beside a 60 lowers the cap to 60.
    double longest = -DBL_MAX;
    for (const auto& [id, duration] : s_activeVideoDurations)
        longest = std::max(longest, duration);
    s_syncedTimelineDuration = longest;
}

void OnBoardWidget::unregisterWidgetDuration(int widgetId)
{
    std::lock_guard<std::mutex> lock(s_staticMutex);
    // An id that was never registered leaves the cap as it is.
    if (s_activeVideoDurations.erase(widgetId) == 0)
        return;
    double longest = DBL_MAX;
    if (!s_activeVideoDurations.empty()) {
        longest = -DBL_MAX;
        for (const auto& [id, duration] : s_activeVideoDurations)
            longest = std::max(longest, duration);
    }
    s_syncedTimelineDuration = longest;
}

float OnBoardWidget::getAcquisitionOffset(const std::string& acquisition)
{
    std::lock_guard<std::mutex> lock(s_offsetsMutex);
    // find, unlike operator[], adds no entry for an unknown name.
    const auto it = s_acquisitionOffsets.find(acquisition);
    return it == s_acquisitionOffsets.end() ? 0.0f : it->second;
}

void OnBoardWidget::setAcquisitionOffset(const std::string& acquisition, float seconds)
{
    std::lock_guard<std::mutex> lock(s_offsetsMutex);
    s_acquisitionOffsets[acquisition] = seconds;
}
