// The video panel's sound alignment: the RTD sound is looked for in the video's audio track on syncThread,
// the moments the car enters its RTD state are read from the panel's recording, and "Next Match" moves the
// recording so that one of those moments lies on the first sound found.
//
// Everything the thread needs is taken on the GUI thread at the click, so it never reads a string the GUI may
// change or the store while a recording loads. The thread writes its results before it publishes the state
// with an exchange; the GUI thread reads them only in state 2 and starts no new run in state 1.
#include "KelmController.h"
#include "OnBoardWidget.h"
#include "SoundSearch.h"

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

namespace {

constexpr const char* kStateSignal = "VCU_TS_State";
constexpr int kReadyToDrive = 4;

} // namespace

void OnBoardWidget::startAudioSync()
{
    if (syncState.load() == 1)
        return;
    if (syncThread.joinable())
        syncThread.join();
    SyncRequest request;
    request.videoPath = videoPath;
    request.acquisition = acquisition;
    request.events = findRtdEvents(acquisition);
    request.dataOffset = controller ? controller->getOffset(acquisition) : 0.0f;
    syncState.store(1);
    syncThread = std::thread([this, r = std::move(request)]() mutable { runAudioSync(std::move(r)); });
}

void OnBoardWidget::stopAudioSync()
{
    if (syncThread.joinable()) {
        syncCancel.store(true);
        syncThread.join();
        syncCancel.store(false);
    }
}

void OnBoardWidget::forgetAudioSync()
{
    stopAudioSync();
    syncState.store(0);
    peaks.clear();
    rtdEvents.clear();
    rtdRawEvents.clear();
    matchIndex = -1;
}

void OnBoardWidget::runAudioSync(SyncRequest request)
{
    // The destructor's cancel is asked between packets while the tracks are read and between blocks of the
    // correlation, so closing the panel never waits for a long track.
    const std::function<bool()> cancelled = [this] { return syncCancel.load(); };
    try {
        SoundSearch::Result found = SoundSearch::find(request.videoPath, kRtdSoundPath, cancelled);
        if (syncCancel.load())
            return;
        if (!found.read || found.times.empty()) {
            syncState.exchange(3);
            return;
        }
        peaks = std::move(found.times);
        rtdEvents = std::move(request.events);
        rtdRawEvents.clear();
        for (double e : rtdEvents)
            rtdRawEvents.push_back(e - static_cast<double>(request.dataOffset));
        syncAcquisition = std::move(request.acquisition);
        matchIndex = -1;
        syncState.exchange(2);
    } catch (...) {
        // Nothing may leave this thread: whatever went wrong (no memory for a long track), the run failed.
        syncState.exchange(3);
    }
}

std::vector<double> OnBoardWidget::findRtdEvents(const std::string& acquisitionName) const
{
    std::vector<double> events;
    if (!controller)
        return events;
    // From the lowest time, so moments an earlier offset moved below zero still count.
    const auto buffers = controller->getDownsampledBuffers(kStateSignal, std::numeric_limits<float>::lowest(),
                                                           std::numeric_limits<float>::infinity(), 1, INT_MAX, "");
    const auto it = buffers.find(acquisitionName);
    if (it == buffers.end())
        return events;
    const auto& points = it->second.points;
    // Truncated as integers; a NaN is no state at all.
    const auto isReady = [](float v) { return std::trunc(v) == static_cast<float>(kReadyToDrive); };
    for (std::size_t j = 1; j < points.size(); ++j)
        if (isReady(points[j].value) && !isReady(points[j - 1].value))
            events.push_back(static_cast<double>(points[j].time));
    return events;
}

void OnBoardWidget::applySyncOffset()
{
    if (syncState.load() != 2 || peaks.empty() || rtdEvents.empty() || !controller)
        return;
    matchIndex = (matchIndex + 1) % static_cast<int>(rtdEvents.size());
    // The sound lies at peak + the video's offset on the timeline; the moment's own recording time must land
    // there. With both offsets zero at the run this is the peak less the moment's time.
    const double target = peaks.front() + static_cast<double>(getAcquisitionOffset(syncAcquisition));
    controller->setOffset(syncAcquisition, static_cast<float>(target - rtdRawEvents[matchIndex]));
}
