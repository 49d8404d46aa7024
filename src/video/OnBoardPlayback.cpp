// The decode side of a video panel: opening, the decode thread and its passes (seek, frame step, real-time
// playback) and the hand-over of frames to the GUI thread.
#include "OnBoardPlayback.h"

#include "FFmpegLog.h"
#include "OnBoardWidget.h"

#include <miniaudio.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// Idle passes (paused, ended, before the video's start) come this often.
constexpr auto kIdleStep = 10ms;
// The longest a picture waits for the next one while playing: a day (a picture stamped 10^12 s after the one before
// it would overflow the clock).
constexpr double kLongestWait = 24.0 * 60.0 * 60.0;

// The next picture the decoder has, converted, with its span; false at the end of the video.
bool readNext(FFmpegDecoder& decoder, cv::Mat& decoded, double& seconds, double& until)
{
    while (decoder.grabFrame(seconds, until))
        if (decoder.retrieveFrame(decoded))
            return true;
    return false;
}

} // namespace

// Here, where the device types are complete.
OnBoardPlayback::OnBoardPlayback() { FFmpegLog::install(); }

OnBoardPlayback::~OnBoardPlayback() { close(); }

bool OnBoardPlayback::open(const std::string& path, const std::string& acquisitionName)
{
    close();
    videoPath = path;
    acquisition = acquisitionName;
    openError.clear();
    if (!decoder.open(path)) {
        openError = decoder.getError();
        decoder.close();
        return false;
    }
    videoWidth = decoder.getWidth();
    videoHeight = decoder.getHeight();
    fps = decoder.getFPS();
    const int64_t frames = decoder.getFrameCount();
    // A refused video leaves nothing open behind it.
    if (fps <= 0.0 || frames <= 0 || videoWidth <= 0 || videoHeight <= 0) {
        openError = fps <= 0.0 ? "no frame rate" : frames <= 0 ? "no pictures" : "no picture size";
        decoder.close();
        videoWidth = videoHeight = 0;
        fps = 0.0;
        return false;
    }
    // The length of the pictures shown, measured by the decoder: a count of frames also counts the pictures a
    // cut by stream copy keeps before its start only to decode the ones after it.
    const double measured = decoder.getDuration();
    duration.store(measured > 0.0 ? measured : static_cast<double>(frames) / fps);
    lengthCounted.store(decoder.countsPictures());
    ended.store(false);
    shownSeconds = shownUntil = std::numeric_limits<double>::quiet_NaN();
    // Frame steps asked for before this video was there are not this video's.
    stepsServed = OnBoardWidget::s_frameStepCounter.load();
    return true;
}

void OnBoardPlayback::close()
{
    stopDecodingThread();
    stopAudio();
    decoder.close();
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        frame.release();
        newFrame.store(false);
    }
    seekRequest.store(kNoSeek);
    shownSeconds = shownUntil = std::numeric_limits<double>::quiet_NaN();
    lengthCounted.store(false);
    duration.store(0.0);
    ended.store(false);
    videoWidth = videoHeight = 0;
    fps = 0.0;
}

void OnBoardPlayback::startDecodingThread()
{
    stopDecodingThread();
    wasPlaying = false;
    due = Clock::now();
    decodeThread = std::thread(&OnBoardPlayback::decodingLoop, this);
}

void OnBoardPlayback::stopDecodingThread()
{
    stopDecoding.store(true);
    if (decodeThread.joinable())
        decodeThread.join();
    // Passes run by hand (tests) are not stopped ones.
    stopDecoding.store(false);
}

void OnBoardPlayback::decodingLoop()
{
    while (!stopDecoding.load()) {
        const Clock::time_point until = decodeStep(Clock::now());
        // Short sleeps, so that a stop or a new seek is served within one idle step.
        for (Clock::time_point now = Clock::now();
             now < until && !stopDecoding.load() && std::isnan(seekRequest.load()); now = Clock::now())
            std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kIdleStep));
    }
}

double OnBoardPlayback::frameOffset() const
{
    return static_cast<double>(OnBoardWidget::getAcquisitionOffset(acquisition));
}

OnBoardPlayback::Clock::time_point OnBoardPlayback::decodeStep(Clock::time_point now)
{
    const bool playingNow = OnBoardWidget::s_isPlaying.load();
    const bool pausedNow = !playingNow && wasPlaying;
    if (playingNow && !wasPlaying) {
        playStarted = now;
        playedFrom = timelineLocalTime();
        due = nextPictureDue();
        if (audioReady.load())
            startDevice();
    } else if (!playingNow && wasPlaying && audioReady.load()) {
        stopDevice();
    }
    wasPlaying = playingNow;
    const double req = seekRequest.load();
    const int steps = OnBoardWidget::s_frameStepCounter.load();

    if (!std::isnan(req)) {
        // A newer request that came meanwhile stays for the next pass.
        double expected = req;
        seekRequest.compare_exchange_strong(expected, kNoSeek);
        const bool restart = audioReady.load() && deviceRunning.load();
        if (restart)
            stopDevice();
        // Recordings aligned to a video often start before it: a time before the video's start shows its
        // first frame.
        const double local = std::max(0.0, req - frameOffset());
        const SeekResult result = seekExactly(local);
        if (result == SeekResult::Abandoned)
            return now;
        if (result != SeekResult::Failed)
            ended.store(result == SeekResult::Ended);
        seekAudio(local);
        if (restart && OnBoardWidget::s_isPlaying.load())
            startDevice();
        stepsServed = steps;
        playStarted = now;
        playedFrom = local;
        due = nextPictureDue();
        return now;
    }

    // Playback runs on this thread's clock, which the timeline (advanced once per drawn frame) trails or leads
    // by a little, so the picture last handed over may be the one after the time where the timeline stopped, or
    // the one before. A video that ran out stays on its last picture.
    if (pausedNow && !ended.load() && !showsTime(timelineLocalTime())) {
        const SeekResult result = seekExactly(timelineLocalTime());
        if (result == SeekResult::Abandoned)
            return now;
        if (result != SeekResult::Failed)
            ended.store(result == SeekResult::Ended);
    }

    if (stepsServed != steps) {
        // Several requests since the last pass make one step; while playing they are dropped.
        stepsServed = steps;
        if (!playingNow) {
            cv::Mat decoded;
            double seconds = 0.0, until = 0.0;
            if (readNext(decoder, decoded, seconds, until)) {
                publish(std::move(decoded), seconds, until);
                // Each panel adds its own period: an atomic add, so two panels stepping at once both count.
                const double period = fps > 0.0 ? 1.0 / fps : 0.0;
                double t = OnBoardWidget::s_graphTime.load();
                while (!OnBoardWidget::s_graphTime.compare_exchange_weak(t, t + period)) {
                }
                OnBoardWidget::s_updateGlobalTime.store(true);
            } else {
                ended.store(true);
            }
        }
        return now;
    }

    if (playingNow && !ended.load()) {
        const double diff = OnBoardWidget::s_graphTime.load() - frameOffset();
        if (diff < 0.0) {
            // Before the video's start its first frame stays; the next one is due when the timeline reaches it,
            // counted from here, so a long wait here does not make the video catch up (run ahead) afterwards.
            playStarted = now;
            playedFrom = diff;
            due = nextPictureDue();
            return now + kIdleStep;
        }
        if (diff >= getDuration()) {
            ended.store(true);
            return now + kIdleStep;
        }
        if (now < due)
            return due;
        cv::Mat decoded;
        double seconds = 0.0, until = 0.0;
        if (readNext(decoder, decoded, seconds, until)) {
            publish(std::move(decoded), seconds, until);
            due = nextPictureDue();
        } else {
            ended.store(true);
            OnBoardWidget::s_isPlaying.store(false);
        }
        return now;
    }
    return now + kIdleStep;
}

OnBoardPlayback::SeekResult OnBoardPlayback::seekExactly(double local)
{
    const double target = std::min(getDuration(), local);
    // A newer request or a stop abandons the seek too: a search for the key picture of a long group may read
    // hundreds of megabytes, and a wait for the count of a raw stream's pictures may last seconds.
    const auto superseded = [this] { return stopDecoding.load() || !std::isnan(seekRequest.load()); };
    if (!decoder.seek(target, superseded))
        return superseded() ? SeekResult::Abandoned : SeekResult::Failed;
    bool grabbed = false;
    double seconds = 0.0, until = 0.0;
    while (decoder.grabFrame(seconds, until)) {
        grabbed = true;
        // The first picture whose span the time is not past: the last stamped at or before it, or the first of
        // the video for a time before it.
        if (spanOf(seconds, until, target) != Span::After) {
            cv::Mat decoded;
            if (!decoder.retrieveFrame(decoded))
                return SeekResult::Ended;
            publish(std::move(decoded), seconds, until);
            return SeekResult::Shown;
        }
        if (superseded())
            return SeekResult::Abandoned;
    }
    // Past the last frame: the video freezes on it.
    cv::Mat decoded;
    if (grabbed && decoder.retrieveFrame(decoded))
        publish(std::move(decoded), seconds, until);
    return SeekResult::Ended;
}

double OnBoardPlayback::spanTolerance() const
{
    // A thousandth of a period absorbs the rounding of times that fall exactly on a frame, and 0.6 ms that of
    // containers which keep stamps to the millisecond (Matroska): there a frame's stamp lies up to 0.5 ms after
    // its time, and the frame before would seem to end after the next one starts.
    const double period = fps > 0.0 ? 1.0 / fps : 0.0;
    return std::max(period * 1e-3, 0.6e-3);
}

OnBoardPlayback::Span OnBoardPlayback::spanOf(double start, double until, double local) const
{
    const double tolerance = spanTolerance();
    if (local < start - tolerance)
        return Span::Before;
    return local < until - tolerance ? Span::Within : Span::After;
}

bool OnBoardPlayback::showsTime(double local) const
{
    return !std::isnan(shownSeconds) && spanOf(shownSeconds, shownUntil, local) == Span::Within;
}

OnBoardPlayback::Clock::time_point OnBoardPlayback::nextPictureDue() const
{
    // Before the first picture is shown, the next one is due at once.
    if (std::isnan(shownUntil))
        return playStarted;
    const double wait = std::clamp(shownUntil - spanTolerance() - playedFrom, 0.0, kLongestWait);
    return playStarted + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
}

void OnBoardPlayback::publish(cv::Mat decoded, double seconds, double until)
{
    shownSeconds = seconds;
    shownUntil = until;
    std::lock_guard<std::mutex> lock(frameMutex);
    frame = std::move(decoded);
    newFrame.store(true);
}

bool OnBoardPlayback::takeFrame(cv::Mat& out)
{
    if (!newFrame.load())
        return false;
    std::lock_guard<std::mutex> lock(frameMutex);
    out = frame;
    newFrame.store(false);
    return !out.empty();
}

cv::Mat OnBoardPlayback::currentFrame()
{
    std::lock_guard<std::mutex> lock(frameMutex);
    return frame;
}
