// A video panel's playback without GL: the decode loop's passes driven with a clock of the test's own (seeks
// to exact frames, frame steps of two videos, a pre-roll before the video's start, the end of a video), and
// the sound track played by the callback (left and right kept, a track shorter than its video, muting) with
// miniaudio's null back end.
#include "OnBoardPlayback.h"
#include "DamagedMedia.h"
#include "OnBoardWidget.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = OnBoardPlayback::Clock;
using namespace std::chrono_literals;

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        OnBoardPlayback::forceNullAudioBackend(true);
        OnBoardWidget::s_isPlaying.store(false);
        OnBoardWidget::s_graphTime.store(0.0);
        OnBoardWidget::setAcquisitionOffset(kRecording, 0.0f);
    }
    void TearDown() override { OnBoardWidget::s_isPlaying.store(false); }

    // What the decode thread does until `until`: a pass whenever the last one said the next is due.
    static void runUntil(OnBoardPlayback& p, Clock::time_point& now, Clock::time_point until)
    {
        Clock::time_point next = now;
        for (int guard = 0; now <= until && guard < 100000; ++guard) {
            if (next <= now)
                next = p.decodeStep(now);
            else
                now = std::min(next, until + 1ns);
        }
    }
    static int shownIndex(OnBoardPlayback& p) { return TestMedia::frameIndexOf(p.currentFrame()); }
    // A seek as the timeline hands it out, served by one pass.
    static int seekTo(OnBoardPlayback& p, double t, Clock::time_point now = Clock::now())
    {
        OnBoardWidget::s_graphTime.store(t);
        p.requestSeek(t);
        p.decodeStep(now);
        return shownIndex(p);
    }
    // The audio thread is real: wait (bounded) until it has read the track, opened the device and finished.
    // Ready is not enough: the reader starts the device itself when playing is on by the time it looks, and the
    // device's callback would then consume the track beside the test's own fillAudio. Once the reader is done
    // with playing off, only a decode pass starts the device, and these tests run none while the sound plays.
    static bool waitForAudio(OnBoardPlayback& p)
    {
        const auto end = Clock::now() + 20s;
        // The count is asked while the reader hands the track over, as the panel may: under the thread
        // sanitizer this shows a hand-over that does not take the samples' lock.
        while (p.isAudioReading() && Clock::now() < end)
            (void)p.getAudioSampleCount();
        return !p.isAudioReading() && p.isAudioReady();
    }
    // Until the audio thread has finished, ready or silent (bounded).
    static bool waitForAudioReader(OnBoardPlayback& p)
    {
        const auto end = Clock::now() + 20s;
        while (p.isAudioReading() && Clock::now() < end)
            std::this_thread::yield();
        return !p.isAudioReading();
    }

    static constexpr const char* kRecording = "/data/run.csv";
};

TEST_F(Playback, SeeksShowTheFrameOfTheTimeNotTheKeyFrameBeforeIt)
{
    // In MP4, and in Matroska, whose stamps are rounded to the millisecond: a time on a frame's start shows that
    // frame, not the one before whose rounded stamp ends a little after it.
    for (const std::string& file : {TestMedia::frameCoded(), TestMedia::frameCodedMkv()}) {
        SCOPED_TRACE(file);
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(file, kRecording));
        EXPECT_NEAR(p.getDuration(), 4.0, 1e-3);
        struct Case {
            double offset, time;
            int frame;
            bool ended;
        };
        // Key frames every 30 frames (1 s); the timeline time minus the offset is the video's own time.
        const Case cases[] = {
            {0.0, 0.0, 0, false},    {0.0, 0.5, 15, false},        {0.0, 1.0, 30, false},
            {0.0, 0.99, 29, false},  {0.0, 1.999, 59, false},      {0.0, 61.0 / 30.0, 61, false},
            {0.0, 3.97, 119, false}, {0.0, 3.2 + 1e-9, 96, false}, {0.0, 2.5, 75, false},
            {1.0, 2.5, 45, false}, // the recording started 1 s before the video
            {2.0, 1.0, 0, false},  // before the video's start: its first frame
            {0.0, -2.0, 0, false}, // a negative time is a seek like any other
            {0.0, 9.0, 119, true}, // past the end: frozen on the last frame
            {0.0, 0.5, 15, false}, // and back to life
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "offset " << c.offset << " time " << c.time);
            OnBoardWidget::setAcquisitionOffset(kRecording, static_cast<float>(c.offset));
            EXPECT_EQ(seekTo(p, c.time), c.frame);
            EXPECT_EQ(p.isEnded(), c.ended);
            EXPECT_TRUE(std::isnan(p.peekSeekRequest())) << "served";
        }
    }
}

// Pictures at a varying rate, numbered as the pictures of 30 a second they were: picture n is stamped n / 30 s. The
// picture of time t is the last one stamped at or before it; a time before the first shows the first.
struct VariableRate {
    std::string kind;
    bool (*kept)(int n);
    int at(double t) const
    {
        int n = std::max(0, static_cast<int>(std::floor(t * 30.0 + 1e-9)));
        while (n > 0 && !kept(n))
            --n;
        return n;
    }
    // Whether t lies within a millisecond of a stamp, where Matroska's rounding may tell either picture.
    static bool nearAStamp(double t) { return std::fabs(t * 30.0 - std::round(t * 30.0)) < 0.03; }
};
const VariableRate kVariableRates[] = {
    {"drop7", [](int n) { return n % 7 != 6; }},
    {"30/10", [](int n) { return n % 4 < 2; }},
};
const char* const kContainers[] = {"mp4", "mkv", "ts"};

// A picture is shown from its stamp until the next picture's. Phones film at a varying rate: chosen by the average
// period instead, a seek would show a neighbour of the right picture in 45 of 200 seeks (a seventh dropped) and 101
// of 200 (30 and 10 a second in turn), and a pause at a time would keep the neighbour it had. In every container,
// Matroska's rounded stamps included.
TEST_F(Playback, SeeksAndPausesShowTheLastPictureStampedAtOrBeforeTheTime)
{
    for (const VariableRate& rate : kVariableRates)
        for (const char* container : kContainers) {
            SCOPED_TRACE(rate.kind + " in " + container);
            OnBoardPlayback p;
            ASSERT_TRUE(p.open(TestMedia::variableRate(rate.kind, container), kRecording));
            std::mt19937 random(11);
            std::uniform_real_distribution<double> anywhere(0.0, 19.8);
            int wrong = 0, seeks = 0;
            while (seeks < 200) {
                const double t = anywhere(random);
                if (VariableRate::nearAStamp(t))
                    continue;
                ++seeks;
                const int shown = seekTo(p, t);
                if (shown != rate.at(t) % 256 && ++wrong <= 3)
                    ADD_FAILURE() << "at " << t << " s: picture " << shown << ", not " << rate.at(t) % 256;
            }
            EXPECT_EQ(wrong, 0) << "of " << seeks << " seeks";

            // Played for a moment from a seek, then paused where the timeline stopped, a little before or after
            // the decode thread's clock.
            std::uniform_real_distribution<double> offBy(-0.05, 0.05);
            int wrongPauses = 0, pauses = 0;
            while (pauses < 40) {
                const double start = anywhere(random) * 0.9;
                const double pausedAt = start + 0.1 + offBy(random);
                if (VariableRate::nearAStamp(pausedAt))
                    continue;
                ++pauses;
                Clock::time_point now = Clock::now();
                seekTo(p, start, now);
                OnBoardWidget::s_isPlaying.store(true);
                runUntil(p, now, now + 100ms);
                OnBoardWidget::s_graphTime.store(pausedAt);
                OnBoardWidget::s_isPlaying.store(false);
                p.decodeStep(now);
                if (shownIndex(p) != rate.at(pausedAt) % 256 && ++wrongPauses <= 3)
                    ADD_FAILURE() << "paused at " << pausedAt << " s: picture " << shownIndex(p) << ", not "
                                  << rate.at(pausedAt) % 256;
            }
            EXPECT_EQ(wrongPauses, 0) << "of " << pauses << " pauses";
        }
}

// Playing, each picture is handed over when the timeline reaches its stamp, whatever the gap to the one before.
TEST_F(Playback, PlayingHandsEachPictureOverWhenTheTimelineReachesItsStamp)
{
    for (const VariableRate& rate : kVariableRates) {
        SCOPED_TRACE(rate.kind);
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(TestMedia::variableRate(rate.kind, "mkv"), kRecording));
        Clock::time_point now = Clock::now();
        EXPECT_EQ(seekTo(p, 5.0, now), rate.at(5.0));
        OnBoardWidget::s_isPlaying.store(true);
        // The timeline moves in 5 ms frames on the decode thread's clock.
        const Clock::time_point start = now;
        int late = 0, early = 0;
        for (int ms = 0; ms <= 2000; ms += 5) {
            const double t = 5.0 + ms / 1000.0;
            OnBoardWidget::s_graphTime.store(t);
            runUntil(p, now, start + std::chrono::milliseconds(ms));
            if (VariableRate::nearAStamp(t))
                continue;
            const int shown = shownIndex(p);
            late += shown != rate.at(t) % 256 && shown == rate.at(t - 0.0334) % 256;
            early += shown != rate.at(t) % 256 && shown != rate.at(t - 0.0334) % 256;
        }
        OnBoardWidget::s_isPlaying.store(false);
        EXPECT_EQ(late, 0) << "frames of the timeline that showed the picture before the right one";
        EXPECT_EQ(early, 0) << "frames of the timeline that showed another picture";
    }
}

// Seeks show the picture of their time wherever the key pictures lie. MPEG-TS has no index, so its key pictures are
// searched for: a seek into its last group shows its picture (it does not keep the panel's picture and say the video
// has ended), and in groups of 2,000 pictures or more the search goes on to the key picture before the time, not the
// next one. Keys every 1, 10 and 30 s, 2,000 and 100,000 pictures. The same pictures in MP4 and Matroska, which
// have an index, for comparison.
TEST_F(Playback, SeeksShowThePictureOfTheirTimeWhereverTheKeyPicturesLie)
{
    struct Case {
        int fps, seconds, keySpacing;
        const char* container;
        int seeks;
    };
    const Case cases[] = {
        {10, 80, 10, "ts", 60},      {10, 80, 100, "ts", 60},     {10, 80, 300, "ts", 60},
        {10, 80, 300, "mp4", 60},    {10, 80, 300, "mkv", 60},    {25, 200, 2000, "ts", 12},
        {25, 200, 2000, "mp4", 12},  {25, 200, 2000, "mkv", 12},  {10, 300, 100000, "ts", 4},
        {10, 300, 100000, "mp4", 4}, {10, 300, 100000, "mkv", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.container << ", " << c.fps << " a second, a key picture every "
                                        << c.keySpacing);
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(TestMedia::keyGroups(c.fps, c.seconds, c.keySpacing, c.container), kRecording));
        // MPEG-TS gives its pictures no length: there the last one is not counted.
        EXPECT_NEAR(p.getDuration(), c.seconds, 1.0 / c.fps + 1e-3);
        // Random times, then the last group's start and the last picture.
        std::mt19937 random(5);
        std::uniform_real_distribution<double> anywhere(0.0, c.seconds);
        std::vector<double> times;
        for (int i = 0; i < c.seeks; ++i)
            times.push_back(anywhere(random));
        const int lastKey = (c.seconds * c.fps - 1) / c.keySpacing * c.keySpacing;
        times.push_back((lastKey + 0.5) / c.fps);
        times.push_back(c.seconds - 0.5 / c.fps);
        int wrong = 0, ended = 0;
        for (const double t : times) {
            const int picture = static_cast<int>(std::floor(t * c.fps));
            const int shown = seekTo(p, t);
            ended += p.isEnded();
            if (shown != picture % 256 && ++wrong <= 3)
                ADD_FAILURE() << "at " << t << " s: picture " << shown << ", not " << picture % 256;
        }
        EXPECT_EQ(wrong, 0) << "of " << times.size() << " seeks";
        EXPECT_EQ(ended, 0) << "seeks that said the video had ended";
    }
}

// A picture whose stamp left the line of its neighbours (0 in Matroska, 60 s early in MPEG-TS, a composition offset
// of -100 s in MP4) shows in its place or not at all, never at the damaged time, and costs the pictures around it
// nothing: seeks across its group and play through it show each picture at its time.
TEST_F(Playback, APictureWithADamagedStampShowsInItsPlaceOrNotAtAll)
{
    constexpr int kDamaged = DamagedMedia::kDamagedPicture;
    // The picture before the damaged one may stand for it.
    const auto right = [](int shown, double t) {
        const int picture = static_cast<int>(std::floor(t * 30.0));
        return shown == picture || (picture == kDamaged && shown == kDamaged - 1);
    };
    for (const char* container : {"mkv", "ts", "mp4"}) {
        SCOPED_TRACE(container);
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(DamagedMedia::damagedStamp(container), kRecording));
        EXPECT_NEAR(p.getDuration(), 10.0, 1.0 / 30 + 1e-3);
        EXPECT_EQ(seekTo(p, 0.0), 0) << "the damaged time lies before the video: its first picture";
        int wrong = 0;
        for (int i = 0; i < 60; ++i) {
            const double t = 1.0 + (i + 0.5) / 60.0;
            const int shown = seekTo(p, t);
            if (!right(shown, t) && ++wrong <= 3)
                ADD_FAILURE() << "seek to " << t << " s: picture " << shown;
        }
        EXPECT_EQ(wrong, 0) << "of 60 seeks";

        Clock::time_point now = Clock::now();
        ASSERT_EQ(seekTo(p, 1.0, now), 30);
        OnBoardWidget::s_isPlaying.store(true);
        const Clock::time_point start = now;
        std::vector<int> seen{30};
        int wrongFrames = 0;
        for (int ms = 0; ms <= 1000; ms += 5) {
            const double t = 1.0 + ms / 1000.0;
            OnBoardWidget::s_graphTime.store(t);
            runUntil(p, now, start + std::chrono::milliseconds(ms));
            const int shown = shownIndex(p);
            if (shown != seen.back())
                seen.push_back(shown);
            if (!VariableRate::nearAStamp(t) && !right(shown, t) && ++wrongFrames <= 3)
                ADD_FAILURE() << "playing at " << t << " s: picture " << shown;
        }
        OnBoardWidget::s_isPlaying.store(false);
        EXPECT_EQ(wrongFrames, 0);
        std::vector<int> expected;
        for (int picture = 30; picture <= 60; ++picture)
            if (picture != kDamaged || std::find(seen.begin(), seen.end(), kDamaged) != seen.end())
                expected.push_back(picture);
        EXPECT_EQ(seen, expected) << "every picture of the second in turn";
    }
}

// A raw stream longer than the walk at the open (60 pictures here) whose dull start tells nothing of its busy
// end: its length grows from what the open counted to the pictures' own as they are counted (not 95 s, the walked
// part scaled by bytes, on which a seek past 8 s would show the last picture), and a seek anywhere in it
// shows the picture of its time.
TEST_F(Playback, ARawStreamLastsAsLongAsItsPicturesOnceTheyAreCounted)
{
    OnBoardPlayback p;
    p.setMeasurePictures(60);
    ASSERT_TRUE(p.open(TestMedia::rawDullThenBusy(), kRecording));
    EXPECT_GE(p.getDuration(), 2.0);
    EXPECT_LE(p.getDuration(), 8.0);
    p.waitForTheCount();
    EXPECT_EQ(p.getDuration(), 8.0);
    for (const auto& [time, frame] : std::vector<std::pair<double, int>>{{7.5, 225}, {3.0, 90}, {7.99, 239}}) {
        EXPECT_EQ(seekTo(p, time), frame) << time;
        EXPECT_FALSE(p.isEnded()) << time;
    }
    EXPECT_EQ(seekTo(p, 9.0), 239);
    EXPECT_TRUE(p.isEnded());
}

// A cut by stream copy keeps the pictures from the key picture before the cut, marked to be passed over: the
// video lasts as long as the pictures it shows (once it counted them all, and its last 0.8 s froze on the last
// picture).
TEST_F(Playback, ACutByStreamCopyLastsAsLongAsThePicturesItShows)
{
    OnBoardPlayback p;
    ASSERT_TRUE(p.open(TestMedia::keptBeforeTheCut(), kRecording));
    // 184 pictures, from 80 to 263.
    EXPECT_NEAR(p.getDuration(), 184.0 / 24.0, 0.002);
    // The source's last picture shows until the end.
    EXPECT_EQ(seekTo(p, 7.65), 263);
    EXPECT_FALSE(p.isEnded());
    EXPECT_EQ(seekTo(p, 0.0), 80) << "the first picture shown is the one of 3.3 s";
}

TEST_F(Playback, OneFrameStepMovesEachPausedVideoOneFrameAndTheTimeByTheSumOfTheirPeriods)
{
    OnBoardPlayback at30, at25;
    ASSERT_TRUE(at30.open(TestMedia::frameCoded(), kRecording));
    ASSERT_TRUE(at25.open(TestMedia::silent25(), kRecording));
    const Clock::time_point now = Clock::now();
    ASSERT_EQ(seekTo(at30, 0.0, now), 0);
    ASSERT_EQ(seekTo(at25, 0.0, now), 0);
    // Three presses before the next pass make one step.
    for (int i = 0; i < 3; ++i)
        OnBoardWidget::requestFrameStep();
    OnBoardWidget::s_updateGlobalTime.store(false);
    std::thread other([&] { at25.decodeStep(now); });
    at30.decodeStep(now);
    other.join();
    EXPECT_EQ(shownIndex(at30), 1);
    EXPECT_EQ(shownIndex(at25), 1);
    EXPECT_DOUBLE_EQ(OnBoardWidget::getGraphTime(), 1.0 / 30 + 1.0 / 25);
    EXPECT_TRUE(OnBoardWidget::s_updateGlobalTime.load()) << "the graphs follow the step";
    at30.decodeStep(now);
    EXPECT_EQ(shownIndex(at30), 1) << "served once";

    // While playing, a step request is dropped.
    OnBoardWidget::s_isPlaying.store(true);
    OnBoardWidget::s_frameStepCounter.fetch_add(1);
    OnBoardWidget::s_graphTime.store(-1.0); // before the video: playback itself reads nothing
    at30.decodeStep(now);
    at30.decodeStep(now);
    EXPECT_EQ(shownIndex(at30), 1);
}

TEST_F(Playback, PreRollBeforeTheVideosStartDoesNotMakeItRunAheadAfterwards)
{
    OnBoardPlayback p;
    ASSERT_TRUE(p.open(TestMedia::frameCoded(), kRecording));
    OnBoardWidget::setAcquisitionOffset(kRecording, 3.0f);
    Clock::time_point now = Clock::now();
    ASSERT_EQ(seekTo(p, 0.0, now), 0);
    OnBoardWidget::s_isPlaying.store(true);
    // The timeline moves in 10 ms frames; the video starts at 3 s on it.
    const Clock::time_point start = now;
    for (int ms = 0; ms <= 3300; ms += 10) {
        OnBoardWidget::s_graphTime.store(ms / 1000.0);
        runUntil(p, now, start + std::chrono::milliseconds(ms));
        if (ms == 2990) {
            EXPECT_EQ(shownIndex(p), 0) << "its first frame waits for the start";
        }
    }
    // 0.3 s into the video: frame 9, give or take a pass.
    EXPECT_NEAR(shownIndex(p), 9, 1);
}

// Playback runs on the decode thread's own clock; the timeline, advanced once per drawn frame, trails or leads it
// by a little. Paused, the picture is the one whose span holds the time where the timeline stopped, whether the
// decode thread had run ahead (paused at 1.125 s, frame 33, not frame 35 stamped 1.167 s) or lagged behind; a step
// then shows the frame after that one, and playing on shows the next frame when the timeline reaches its time, not
// at once.
TEST_F(Playback, APausedVideoShowsTheFrameOfTheTimeWhereTheTimelineStopped)
{
    for (const std::string& file : {TestMedia::frameCoded(), TestMedia::frameCodedMkv()}) {
        SCOPED_TRACE(file);
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(file, kRecording));
        struct Case {
            int playedMs;    // on the decode thread's clock, from 1.0 s on the timeline
            double pausedAt; // where the timeline stopped
            int frame;
        };
        const Case cases[] = {
            {0, 1.02, 30},    // paused as soon as it played
            {120, 1.12, 33},  // in step
            {90, 1.12, 33},   // the decode thread had not shown frame 33 (1.1 s) yet
            {140, 1.125, 33}, // it had shown frame 34 (1.133 s)
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "played " << c.playedMs << " ms, paused at " << c.pausedAt);
            Clock::time_point now = Clock::now();
            ASSERT_EQ(seekTo(p, 1.0, now), 30);
            OnBoardWidget::s_isPlaying.store(true);
            runUntil(p, now, now + std::chrono::milliseconds(c.playedMs));
            OnBoardWidget::s_graphTime.store(c.pausedAt);
            OnBoardWidget::s_isPlaying.store(false);
            p.decodeStep(now);
            EXPECT_EQ(shownIndex(p), c.frame);
            EXPECT_FALSE(p.isEnded());
        }

        // From frame 33 at 1.125 s: a step shows frame 34, and playing on from 1.125 + 1/30 s shows frame 35 when
        // the timeline reaches 1.1667 s, 8.3 ms later.
        OnBoardWidget::requestFrameStep();
        Clock::time_point now = Clock::now();
        p.decodeStep(now);
        EXPECT_EQ(shownIndex(p), 34);
        EXPECT_DOUBLE_EQ(OnBoardWidget::getGraphTime(), 1.125 + 1.0 / 30);
        OnBoardWidget::s_isPlaying.store(true);
        runUntil(p, now, now + 6ms);
        EXPECT_EQ(shownIndex(p), 34) << "frame 35 is not due yet";
        runUntil(p, now, now + 6ms);
        EXPECT_EQ(shownIndex(p), 35);
        OnBoardWidget::s_isPlaying.store(false);
    }
}

TEST_F(Playback, AVideoThatEndsWhilePlayingFreezesOnItsLastFrameAndPausesTheTimeline)
{
    OnBoardPlayback p;
    ASSERT_TRUE(p.open(TestMedia::frameCoded(), kRecording));
    Clock::time_point now = Clock::now();
    ASSERT_EQ(seekTo(p, 3.9, now), 117);
    OnBoardWidget::s_isPlaying.store(true);
    // The timeline stays inside the video while the decoder runs out of frames.
    runUntil(p, now, now + 200ms);
    EXPECT_EQ(shownIndex(p), 119) << "the decoder's last frames are shown";
    EXPECT_TRUE(p.isEnded());
    EXPECT_FALSE(OnBoardWidget::isVideoPlaying());
}

TEST_F(Playback, SoundFollowsTheTimelineLeftAndRightInPlaceAndSilentPastTheTrack)
{
    OnBoardPlayback p;
    ASSERT_TRUE(p.open(TestMedia::frameCoded(), kRecording));
    p.initAudio();
    ASSERT_TRUE(waitForAudio(p));
    // 2 s of stereo at 48 kHz (the track is shorter than its 4 s video).
    EXPECT_NEAR(static_cast<double>(p.getAudioSampleCount()), 2 * 96000.0, 2400.0);
    p.muted.store(false);
    p.volume.store(1.0f);
    OnBoardWidget::s_isPlaying.store(true);
    std::vector<float> out(2 * 480);
    const auto fill = [&](double t) {
        OnBoardWidget::s_graphTime.store(t);
        p.fillAudio(out.data(), 480);
        double left = 0.0, right = 0.0;
        for (size_t i = 0; i < out.size(); i += 2) {
            left += std::fabs(out[i]);
            right += std::fabs(out[i + 1]);
        }
        return std::make_pair(left / 480, right / 480);
    };

    // 48001.5 samples in, counted in floats: the cursor stays on a whole frame, so the channels do not swap.
    const double oddTime = 0.5 + 1.5 / 96000.0;
    p.seekAudio(oddTime);
    EXPECT_EQ(p.getAudioCursor() % 2, 0u);
    auto [left, right] = fill(oddTime);
    EXPECT_GT(left, 0.2) << "the tone is on the left";
    EXPECT_LT(right, 0.01);
    EXPECT_EQ(p.getAudioCursor(), 48000u + 960u);

    // Muted: silence at once while the cursor goes on.
    p.muted.store(true);
    std::tie(left, right) = fill(oddTime);
    EXPECT_EQ(left + right, 0.0);
    EXPECT_EQ(p.getAudioCursor(), 48000u + 2 * 960u);
    p.muted.store(false);

    // Past the end of the track but inside the video: silence, not the sound at the old cursor.
    p.seekAudio(3.0);
    std::tie(left, right) = fill(3.0);
    EXPECT_EQ(left + right, 0.0);
    // Before the video's start and past its end: silence; paused: silence.
    p.seekAudio(1.0);
    OnBoardWidget::setAcquisitionOffset(kRecording, 2.0f);
    std::tie(left, right) = fill(1.0);
    EXPECT_EQ(left + right, 0.0);
    std::tie(left, right) = fill(6.5);
    EXPECT_EQ(left + right, 0.0);
    OnBoardWidget::s_isPlaying.store(false);
    std::tie(left, right) = fill(3.0);
    EXPECT_EQ(left + right, 0.0);
    OnBoardWidget::s_isPlaying.store(true);
    std::tie(left, right) = fill(3.0);
    EXPECT_GT(left, 0.2) << "1 s into the video";
    p.close();
    EXPECT_FALSE(p.isAudioReady());
}

TEST_F(Playback, DecodeThreadServesSeeksAndAVideoWithoutSoundStaysSilent)
{
    OnBoardPlayback p;
    ASSERT_TRUE(p.open(TestMedia::silent25(), kRecording));
    p.startDecodingThread();
    p.initAudio();
    p.requestSeek(1.0);
    const auto end = Clock::now() + 20s;
    while (TestMedia::frameIndexOf(p.currentFrame()) != 25 && Clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(TestMedia::frameIndexOf(p.currentFrame()), 25);
    cv::Mat taken;
    EXPECT_TRUE(p.takeFrame(taken));
    EXPECT_FALSE(p.takeFrame(taken)) << "each frame is handed over once";
    // The reader finds no track: no device, no samples, and nothing to complain about.
    ASSERT_TRUE(waitForAudioReader(p));
    EXPECT_FALSE(p.isAudioReady());
    EXPECT_EQ(p.getAudioSampleCount(), 0u);
    EXPECT_EQ(p.getAudioMessage(), "");
    p.close();
    EXPECT_FALSE(p.isOpened());
}

// Loading a video seeks it to the timeline's time at once, while its sound track is still being read: the
// sound must start from that time (less the recording's offset), not from the track's start.
TEST_F(Playback, SoundReadyAfterASeekStartsAtTheTimelinesTime)
{
    struct Case {
        double time, offset;
        size_t cursor; // floats: 96000 a second
    };
    const Case cases[] = {{1.0, 0.0, 96000u}, {1.5, 0.5, 96000u}, {0.25, 1.0, 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << " offset " << c.offset);
        OnBoardWidget::setAcquisitionOffset(kRecording, static_cast<float>(c.offset));
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(TestMedia::frameCoded(), kRecording));
        p.initAudio();
        seekTo(p, c.time);
        ASSERT_TRUE(waitForAudio(p));
        EXPECT_EQ(p.getAudioCursor(), c.cursor);
    }
}

TEST_F(Playback, ATrackTooLongToHoldLeavesTheVideoSilentWithAMessage)
{
    OnBoardPlayback p;
    ASSERT_TRUE(p.open(TestMedia::longDeclaredTrack(), kRecording));
    p.initAudio();
    ASSERT_TRUE(waitForAudioReader(p));
    EXPECT_FALSE(p.isAudioReady());
    EXPECT_EQ(p.getAudioSampleCount(), 0u);
    EXPECT_EQ(p.getAudioMessage(), "no sound, the sound track lasts 180 min, more than the 60 min that are kept in "
                                   "memory");
    // The picture still plays.
    seekTo(p, 0.5);
    EXPECT_FALSE(p.currentFrame().empty());
    p.close();
    EXPECT_EQ(p.getAudioMessage(), "") << "a new video starts without the old complaint";
}

// Planar stereo sound that goes on in mono plays whole, without ending the program.
TEST_F(Playback, ASoundTrackTurningFromStereoToMonoPlaysWhole)
{
    OnBoardPlayback p;
    ASSERT_TRUE(
        p.open(TestMedia::changingTrack("mp2_stereo_mono", "mp2", {{2, 48000, "-b:a 64k"}, {1, 32000, "-b:a 32k"}}),
               kRecording));
    p.initAudio();
    ASSERT_TRUE(waitForAudio(p)) << p.getAudioMessage();
    EXPECT_NEAR(static_cast<double>(p.getAudioSampleCount()), 96000.0, 4800.0) << "1 s of stereo";
    // The mono half plays on both sides.
    p.muted.store(false);
    p.volume.store(1.0f);
    OnBoardWidget::s_isPlaying.store(true);
    OnBoardWidget::s_graphTime.store(0.75);
    p.seekAudio(0.75);
    std::vector<float> out(2 * 480);
    p.fillAudio(out.data(), 480);
    double left = 0.0, right = 0.0;
    for (size_t i = 0; i < out.size(); i += 2) {
        left += std::fabs(out[i]);
        right += std::fabs(out[i + 1]);
    }
    EXPECT_GT(left / 480, 0.2);
    EXPECT_GT(right / 480, 0.2);
}

// Without a sound card the track is read but nothing can play it: the panel says so, and the sound library's
// own complaints (some thirty lines from ALSA) stay off the terminal, leaving one line of ours.
TEST_F(Playback, WithoutASoundCardTheVideoSaysSoAndTheSoundLibraryKeepsQuiet)
{
    // An ALSA set-up that knows no card, whatever this computer has.
    const std::string noCards = testing::TempDir() + "kelm_no_cards.conf";
    std::ofstream(noCards) << "\n";
    ::setenv("ALSA_CONFIG_PATH", noCards.c_str(), 1);
    OnBoardPlayback::forceAudioBackend(OnBoardPlayback::AudioBackend::Alsa);
    const std::string video = TestMedia::frameCoded();
    testing::internal::CaptureStderr();
    {
        OnBoardPlayback p;
        ASSERT_TRUE(p.open(video, kRecording));
        p.initAudio();
        ASSERT_TRUE(waitForAudioReader(p));
        EXPECT_FALSE(p.isAudioReady());
        EXPECT_EQ(p.getAudioMessage(), "no sound, no sound card was found");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Video " + video + ": no sound, no sound card was found\n");
    ::unsetenv("ALSA_CONFIG_PATH");
}

TEST_F(Playback, RefusedFilesLeaveNothingOpen)
{
    OnBoardPlayback p;
    for (const std::string& path : {TestMedia::missing(), TestMedia::toneOnly()}) {
        EXPECT_FALSE(p.open(path, kRecording)) << path;
        EXPECT_FALSE(p.isOpened());
        EXPECT_EQ(p.getFPS(), 0.0);
    }
}

} // namespace
