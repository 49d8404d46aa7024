// The shared video timeline that hovering a line graph seeks and that moves the linked graphs' range:
// publishing, playing, caps by the longest video, seeks handed to every panel, frame steps, and the
// acquisition offsets read by video threads while the GUI thread writes them.
#include "LineGraphFixture.h"

#include <atomic>
#include <cmath>
#include <cfloat>
#include <thread>

// Play state, time and registered durations are static in OnBoardWidget and survive from test to
// test, so the fixture has to bring them back to a known state around each one.
class VideoTimeline : public LineGraphFixture {
protected:
    void SetUp() override
    {
        LineGraphFixture::SetUp();
        // The toggle only flips the state, so it is called just when something is still playing;
        // without the check it would start playback.
        if (OnBoardWidget::isVideoPlaying())
            OnBoardWidget::togglePlayPause();
        // Each updateGlobalTime call during playback now advances the time by exactly half a
        // second, which the expected values below count on.
        ImGui::GetIO().DeltaTime = 0.5f;
    }
    void TearDown() override
    {
        // Not every test registers these IDs. Unregistering an unknown one changes nothing, as the
        // test with ID 7 shows.
        for (int id : {1, 2, 3})
            OnBoardWidget::unregisterWidgetDuration(id);
        LineGraphFixture::TearDown();
    }
};

TEST_F(VideoTimeline, NothingPlaysAndNothingIsPublishedByItself)
{
    gui->setGlobalXValue(3.0);
    OnBoardWidget::updateGlobalTime(gui.get());
    EXPECT_EQ(gui->getGlobalXValue(), 3.0);
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(0.0, 10.0));
    // DBL_MAX stands for "no video registered", so taking the smaller of time and cap then limits
    // nothing.
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), DBL_MAX);
}

TEST_F(VideoTimeline, PlayingMovesCursorAndSharedRangeEveryFrameCappedAtTheLongestVideo)
{
    OnBoardWidget::registerWidgetDuration(1, 30.0);
    OnBoardWidget::registerWidgetDuration(2, 45.0);
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), 45.0);
    // Seeking pauses, so it has to come before the toggle; in the other order the updates below
    // would find the timeline paused.
    OnBoardWidget::seek(44.0);
    OnBoardWidget::togglePlayPause();
    OnBoardWidget::updateGlobalTime(gui.get());
    EXPECT_EQ(OnBoardWidget::getGraphTime(), 44.5);
    EXPECT_EQ(gui->getGlobalXValue(), 44.5);
    // The range keeps its width of 10 and its right end follows the cursor: 44.5 - 10 = 34.5.
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(34.5, 44.5));
    // The operator's change lasts until the next frame.
    LineGraphWidget::setGlobalXAxisLimit({0.0, 4.0});
    gui->setGlobalXValue(1.0);
    OnBoardWidget::updateGlobalTime(gui.get());
    // The first update reaches 45.0 and the second would reach 45.5 but is capped. The range keeps
    // the operator's width of 4, giving 41..45.
    OnBoardWidget::updateGlobalTime(gui.get());
    EXPECT_EQ(OnBoardWidget::getGraphTime(), 45.0) << "stops at the end of the longest video";
    EXPECT_TRUE(OnBoardWidget::isVideoPlaying());
    EXPECT_EQ(gui->getGlobalXValue(), 45.0);
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(41.0, 45.0));

    // Unloading the longer video lowers the cap without moving the time.
    OnBoardWidget::unregisterWidgetDuration(2);
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), 30.0);
    EXPECT_EQ(OnBoardWidget::getGraphTime(), 45.0);
    OnBoardWidget::unregisterWidgetDuration(7); // never registered
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), 30.0);
    OnBoardWidget::unregisterWidgetDuration(1);
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), DBL_MAX);
}

TEST_F(VideoTimeline, SeeksPauseReachEveryPanelAndPublishOnce)
{
    OnBoardWidget::registerWidgetDuration(1, 60.0);
    auto* kept = new OnBoardWidget(nullptr, gui.get());
    {
        // Created and destroyed before the first seek. Seeks are handed to every panel, so the
        // destructor must take this one off that list or the seek would touch a dead object.
        OnBoardWidget gone(nullptr, gui.get());
    }
    // Starts playback so that the check after the seek proves that seeking pauses. The target 90
    // is also capped at the 60 seconds registered above.
    OnBoardWidget::togglePlayPause();
    OnBoardWidget::seek(90.0);
    EXPECT_FALSE(OnBoardWidget::isVideoPlaying());
    EXPECT_EQ(OnBoardWidget::getGraphTime(), 60.0);
    // Taking a request also clears it. NaN then means "none", as 0 and negative times are valid
    // targets.
    EXPECT_EQ(kept->takeSeekRequest(), 60.0);
    EXPECT_TRUE(std::isnan(kept->peekSeekRequest())) << "none pending";
    OnBoardWidget::seek(-2.0);
    EXPECT_EQ(OnBoardWidget::getGraphTime(), -2.0) << "no lower bound";
    EXPECT_EQ(kept->takeSeekRequest(), -2.0) << "recordings aligned to a video often start before it";

    LineGraphWidget::setGlobalXAxisLimit({0.0, 10.0});
    // Publishes the pending seek to -2: the cursor moves there and the range of width 10 ends
    // there, at -12..-2.
    OnBoardWidget::updateGlobalTime(gui.get());
    EXPECT_EQ(gui->getGlobalXValue(), -2.0);
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(-12.0, -2.0));
    gui->setGlobalXValue(5.0);
    OnBoardWidget::updateGlobalTime(gui.get());
    EXPECT_EQ(gui->getGlobalXValue(), 5.0) << "published once only";

    // Hovering a graph seeks without publishing.
    OnBoardWidget::seekWithoutUpdatingGlobalTime(12.0);
    EXPECT_EQ(kept->takeSeekRequest(), 12.0);
    OnBoardWidget::updateGlobalTime(gui.get());
    EXPECT_EQ(gui->getGlobalXValue(), 5.0);
    delete kept;
}

TEST_F(VideoTimeline, FrameStepsOnlyWhilePaused)
{
    // The counter is static and may already have been raised by other tests, so only differences
    // from this value are checked.
    const int before = OnBoardWidget::s_frameStepCounter.load();
    OnBoardWidget::requestFrameStep();
    EXPECT_EQ(OnBoardWidget::s_frameStepCounter.load(), before + 1);
    OnBoardWidget::togglePlayPause();
    OnBoardWidget::requestFrameStep();
    EXPECT_EQ(OnBoardWidget::s_frameStepCounter.load(), before + 1);
    OnBoardWidget::togglePlayPause();
}

TEST_F(VideoTimeline, AcquisitionOffsetsAreReadByVideoThreadsWhileTheGuiThreadAddsThem)
{
    EXPECT_EQ(OnBoardWidget::getAcquisitionOffset("/never/set.csv"), 0.0f);
    // Set before the reader starts and never changed afterwards, so any other value the thread
    // sees is a faulty read.
    OnBoardWidget::setAcquisitionOffset("RealTime", 1.5f);
    std::atomic<bool> done{false};
    std::atomic<long> wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            const float v = OnBoardWidget::getAcquisitionOffset("RealTime");
            if (v != 1.5f)
                ++wrong;
            // The result is ignored because it may be 0 or 7, depending on whether the entry
            // exists yet. The call is there to look up a key while it is being inserted.
            OnBoardWidget::getAcquisitionOffset("/rec/7.csv");
        }
    });
    // Enough inserts to rehash the table several times under the reader.
    for (int i = 0; i < 2000; ++i)
        OnBoardWidget::setAcquisitionOffset("/rec/" + std::to_string(i) + ".csv", static_cast<float>(i));
    // Must precede join(), since the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(OnBoardWidget::getAcquisitionOffset("/rec/7.csv"), 7.0f);
}
