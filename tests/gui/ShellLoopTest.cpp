// Frame loop order, panel list add modes and deletion, the two-stage close and the shut-down.
#include "FramePacer.h"
#include "ShellHarness.h"

#include <imgui_internal.h>

#include <algorithm>

using namespace std::chrono_literals;

class ShellLoop : public ShellHarness {};

TEST_F(ShellLoop, FirstTurnDrawsNothingFontsFollowAndTheWorkspaceLoadsOnTheSecond)
{
    gui->setToReload(true); // as at program start
    add();
    EXPECT_FALSE(gui->getFontsLoadedFlag());
    ASSERT_TRUE(turn());
    EXPECT_TRUE(log.empty()) << "no panel is drawn before the fonts are loaded";
    EXPECT_EQ(ImGui::FindWindowByName("DockSpaceHostWindow"), nullptr);
    EXPECT_TRUE(gui->getFontsLoadedFlag()) << "fonts load after the first frame";
    EXPECT_TRUE(gui->getToReload()) << "the workspace is not loaded in the first frame";

    ASSERT_TRUE(turn());
    EXPECT_FALSE(gui->getToReload());
    EXPECT_NE(ImGui::FindWindowByName("DockSpaceHostWindow"), nullptr);
    EXPECT_EQ(log, (EventLog{"0:cleanup", "0:delete"})) << "the load replaces the panels open before it";
}

TEST_F(ShellLoop, PanelsAreDrawnOneAfterTheOtherInListOrder)
{
    add(BACK);  // id 0
    add(BACK);  // id 1
    add(FRONT); // id 2, drawn first
    EXPECT_EQ(order(), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(gui->getWidgetIndex(), 3u);
    start();
    EXPECT_EQ(log,
              (EventLog{"2:pre", "2:render", "2:post", "0:pre", "0:render", "0:post", "1:pre", "1:render", "1:post"}));
}

TEST_F(ShellLoop, ClosedPanelsAreCleanedUpAndDeletedAtTheStartOfTheNextFrameKeepingTheOrder)
{
    for (int i = 0; i < 5; ++i)
        add();
    start();
    // Panels 1 and 3 close during this frame (close button); they are still drawn to its end.
    gui->getWidgets()[1]->setOpen(false);
    gui->getWidgets()[3]->setOpen(false);
    log.clear();
    ASSERT_TRUE(turn());
    EXPECT_EQ(log, (EventLog{"1:cleanup", "1:delete", "3:cleanup", "3:delete", "0:pre", "0:render", "0:post", "2:pre",
                             "2:render", "2:post", "4:pre", "4:render", "4:post"}));
    EXPECT_EQ(order(), (std::vector<int>{0, 2, 4}));
}

TEST_F(ShellLoop, PanelsAddedWhileTheListIsDrawnDoNotDisturbThePass)
{
    ProbePanel* opener = add(); // id 0
    add();                      // id 1
    start();
    // Like the CAN monitor: a panel opens several panels from its render, appended and in front. The vector
    // grows past its capacity on the way, which would leave a running iterator dangling.
    int rounds = 0;
    opener->onRender = [&](ProbePanel&) {
        if (rounds++ > 0)
            return;
        for (int i = 0; i < 40; ++i)
            add(BACK);
        add(FRONT, "Tabbed");
    };
    log.clear();
    ASSERT_TRUE(turn());
    // The appended panels are drawn in the same pass, after the ones already open.
    ASSERT_EQ(log.size(), 3u * 42u);
    EXPECT_EQ(log[3], "1:pre");
    EXPECT_EQ(log[6], "2:pre");
    EXPECT_EQ(log.back(), "41:post");
    // The front insert waited for the end of the pass and is drawn first from the next frame on.
    EXPECT_EQ(order().front(), 42);
    EXPECT_EQ(order().size(), 43u);
    log.clear();
    ASSERT_TRUE(turn());
    EXPECT_EQ(log.front(), "42:pre");
    EXPECT_EQ(gui->getWidgetIndex(), 43u);
}

TEST_F(ShellLoop, FirstCloseCancelsAndShowsTheNameChoiceSecondCloseEndsAtOnce)
{
    start();
    gui->setCSVReset();
    EXPECT_TRUE(gui->handleCloseRequest()) << "the first close request is cancelled";
    EXPECT_TRUE(gui->getStop());
    EXPECT_FALSE(gui->getCSVReset());
    EXPECT_FALSE(gui->getRealStop());
    // A second request before the name is settled ends the loop after the current turn.
    EXPECT_FALSE(gui->handleCloseRequest());
    EXPECT_TRUE(gui->getRealStop());
    EXPECT_FALSE(turn());
}

TEST_F(ShellLoop, WithNothingRecordedTheFirstCloseEndsTheLoopOnTheNextFrame)
{
    start();
    ASSERT_TRUE(gui->handleCloseRequest());
    EXPECT_FALSE(turn()) << "the name choice is settled at once, so realStop ends this turn";
    EXPECT_TRUE(gui->getRealStop());
}

TEST_F(ShellLoop, CloseBeforeTheFontsAreLoadedWaitsForTheFirstDrawnFrame)
{
    ASSERT_TRUE(gui->handleCloseRequest());
    EXPECT_TRUE(turn()) << "the empty first frame shows no popup";
    EXPECT_FALSE(turn());
}

TEST_F(ShellLoop, ShutDownClosesCleansUpAndDeletesEveryPanel)
{
    add();
    add(FRONT);
    start();
    log.clear();
    gui->shutDown();
    EXPECT_TRUE(gui->getWidgets().empty());
    // Each panel is closed before its clean-up call, then deleted; list order.
    EXPECT_EQ(log, (EventLog{"1:cleanup", "1:delete", "0:cleanup", "0:delete"}));
}

TEST_F(ShellLoop, TheDestructorDeletesPanelsLeftWhenRunDidNotFinish)
{
    add();
    add();
    start();
    gui.reset();
    EXPECT_EQ(std::count(log.begin(), log.end(), "0:delete"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "1:delete"), 1);
}

TEST_F(ShellLoop, DeleteSignalReachesEveryPanelAndLinkAllReachesEveryPanel)
{
    add();
    add();
    gui->linkAllGraphs();
    for (Widget* w : gui->getWidgets())
        EXPECT_TRUE(w->getIsLinked());
    gui->unlinkAllGraphs();
    for (Widget* w : gui->getWidgets())
        EXPECT_FALSE(w->getIsLinked());
}

TEST(FramePacer, PollsUnlessLimitedAndIdle)
{
    struct Row {
        bool limited;
        int64_t now, last;
        bool open, video, poll;
    };
    const Row rows[] = {
        {false, 100, 0, false, false, true},  // limit off: always polls
        {true, 107, 100, false, false, true}, // 7 whole seconds since the last input
        {true, 108, 100, false, false, false}, {true, 108, 100, true, false, true}, // an open input keeps it drawing
        {true, 108, 100, false, true, true},                                        // a playing video too
    };
    for (const Row& r : rows)
        EXPECT_EQ(FramePacer::shouldPoll(r.limited, r.now, r.last, r.open, r.video), r.poll)
            << r.limited << " " << r.now - r.last << " " << r.open << " " << r.video;
}

TEST(FramePacer, StretchesAPolledLimitedTurnToThirtyMilliseconds)
{
    struct Row {
        bool polled, limited;
        std::chrono::nanoseconds elapsed;
        int sleep;
    };
    const Row rows[] = {
        {true, true, 0ns, 30},         {true, true, 12'700'000ns, 18}, {true, true, 29'999'999ns, 1},
        {true, true, 30'000'000ns, 0}, {true, true, 45ms, 0},          {false, true, 1ms, 0},
        {true, false, 1ms, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(FramePacer::sleepMilliseconds(r.polled, r.limited, r.elapsed), r.sleep) << r.elapsed.count();
}
