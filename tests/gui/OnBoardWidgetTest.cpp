// The on-board video panel in the headless shell (no GL, so no texture): choosing the recording, a video
// loaded onto the shared timeline, the transport controls and keys, the time slider, "Time Offset" moving the
// video and the recording together, closing the video, and files that are refused.
#include "PanelHarness.h" // first: it turns on Dear ImGui's vector operators

#include "FifoUnblocker.h"
#include "MenuItemProbe.h"
#include "OnBoardWidget.h"
#include "TextLog.h"
#include "media/TestMedia.h"

#include <sys/stat.h>
#include <unistd.h>

#include <imgui_internal.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <map>

namespace {

class OnBoardPanel : public PanelHarness {
protected:
    void SetUp() override
    {
        PanelHarness::SetUp();
        OnBoardPlayback::forceNullAudioBackend(true);
        OnBoardWidget::s_isPlaying.store(false);
        OnBoardWidget::s_graphTime.store(0.0);
        MenuItemProbe::set([this](const std::string& path, ImVec2 min, ImVec2 max) { items[path] = ImRect(min, max); });
    }
    void TearDown() override
    {
        MenuItemProbe::set(nullptr);
        PanelHarness::TearDown();
        OnBoardWidget::s_isPlaying.store(false);
    }
    std::string recording(const std::string& name)
    {
        const std::string path = (std::filesystem::current_path() / name).string();
        std::ofstream(path) << "Timestamp,Speed\n0.500,5\n1.000,6\n";
        return path;
    }
    void clickItem(const std::string& path)
    {
        ASSERT_TRUE(items.count(path)) << path;
        click(items[path].GetCenter());
    }
    // Turns until the panel's playback shows this frame (the decode thread is real), at most 20 s.
    int waitForFrame(OnBoardWidget* panel, int wanted)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int shown = -1;
        while (std::chrono::steady_clock::now() < end) {
            EXPECT_TRUE(turn());
            shown = TestMedia::frameIndexOf(panel->getPlayback().currentFrame());
            if (shown == wanted)
                break;
        }
        return shown;
    }
    // Turns until the alignment is no longer running (it decodes and correlates on its own thread), at most
    // 60 s; returns the state it ended in.
    int waitForSync(OnBoardWidget* panel)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (panel->getSyncState() == 1 && std::chrono::steady_clock::now() < end)
            EXPECT_TRUE(turn());
        frames(2);
        return panel->getSyncState();
    }
    std::map<std::string, ImRect> items;
};

TEST_F(OnBoardPanel, AVideoChosenForARecordingPlaysStepsSeeksAndShiftsWithItsRecording)
{
    auto* panel = addPanel<OnBoardWidget>();
    place(panel, ImVec2(10, 10), ImVec2(700, 500));
    start();
    EXPECT_FALSE(items.count("Set Video")) << "no recording loaded: nothing to choose";

    const std::string a = recording("a.csv"), b = recording("b.csv");
    controller()->loadAcquisition(b);
    controller()->loadAcquisition(a);
    frames(2);
    EXPECT_EQ(panel->getAcquisition(), a) << "the first in name order";
    EXPECT_TRUE(items.count("Acquisition"));
    panel->setAcquisition(b);

    for (const std::string& refused : {TestMedia::missing(), TestMedia::toneOnly()}) {
        EXPECT_FALSE(panel->openVideo(refused)) << refused;
        EXPECT_FALSE(panel->isVideoLoaded());
    }
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), DBL_MAX);

    OnBoardWidget::s_graphTime.store(0.5);
    ASSERT_TRUE(panel->openVideo(TestMedia::frameCoded()));
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), 4.0);
    EXPECT_EQ(panel->getTexture(), 0u) << "headless: no GL context, no texture";
    EXPECT_EQ(waitForFrame(panel, 15), 15) << "loading seeks every panel to the current time";
    // Its sound starts there too, although that seek came before the track was read.
    const auto audioEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!panel->getPlayback().isAudioReady() && std::chrono::steady_clock::now() < audioEnd)
        EXPECT_TRUE(turn());
    EXPECT_EQ(panel->getPlayback().getAudioCursor(), 48000u) << "0.5 s of 48 kHz stereo";

    // Play and pause by the button and by Space in the focused window.
    clickItem("Play");
    EXPECT_TRUE(OnBoardWidget::isVideoPlaying());
    press(ImGuiKey_Space);
    EXPECT_FALSE(OnBoardWidget::isVideoPlaying());

    // A step shows the next frame and moves the time by one period.
    OnBoardWidget::seek(1.0);
    ASSERT_EQ(waitForFrame(panel, 30), 30);
    clickItem("Step");
    EXPECT_EQ(waitForFrame(panel, 31), 31);
    EXPECT_NEAR(OnBoardWidget::getGraphTime(), 1.0 + 1.0 / 30, 1e-9);

    // The slider seeks: the frame of the time, paused.
    clickItem("TimeSlider");
    const double t = OnBoardWidget::getGraphTime();
    EXPECT_NEAR(t, 2.0, 0.3);
    EXPECT_FALSE(OnBoardWidget::isVideoPlaying());
    const int atSlider = static_cast<int>(std::floor(t * 30 + 1e-3));
    EXPECT_EQ(waitForFrame(panel, atSlider), atSlider);

    // "Time Offset" +1.5 s: the video and the recording both move 1.5 s later on the timeline.
    const float dataOffset = controller()->getOffset(b);
    keys(ImGuiMod_Ctrl, true);
    clickItem("TimeOffset");
    keys(ImGuiMod_Ctrl, false);
    type("1.5");
    press(ImGuiKey_Enter);
    EXPECT_FLOAT_EQ(OnBoardWidget::getAcquisitionOffset(b), 1.5f);
    EXPECT_FLOAT_EQ(controller()->getOffset(b), dataOffset + 1.5f);
    const int shifted = static_cast<int>(std::floor((OnBoardWidget::getGraphTime() - 1.5) * 30 + 1e-3));
    EXPECT_EQ(waitForFrame(panel, shifted), shifted);

    // Closing the video: no video, nothing registered, every panel paused.
    OnBoardWidget::togglePlayPause();
    clickItem("Close");
    EXPECT_FALSE(panel->isVideoLoaded());
    EXPECT_FALSE(OnBoardWidget::isVideoPlaying());
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), DBL_MAX);
    EXPECT_FALSE(panel->getPlayback().isOpened());
    items.clear();
    frames(2);
    EXPECT_TRUE(items.count("Set Video"));
    OnBoardWidget::setAcquisitionOffset(b, 0.0f);
}

// A chosen file is opened beside the GUI thread: the call returns with the panel still opening, frames are
// drawn while the open goes on (one the test holds), and a later frame puts the video on the timeline, as long
// as its pictures last whatever its container declares or when it declares nothing, or shows why it was
// refused. Choosing again or closing abandons an open that runs.
TEST_F(OnBoardPanel, AChosenFileOpensBesideTheWindowAndARefusalSaysWhy)
{
    auto* panel = addPanel<TextLogged<OnBoardWidget>>();
    place(panel, ImVec2(10, 10), ImVec2(700, 500));
    start();
    const std::string rec = recording("a.csv");
    controller()->loadAcquisition(rec);
    frames(2);
    const std::string pipe = (std::filesystem::current_path() / "pipe.mp4").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const auto settle = [&] {
        // An open of the pipe that waits for a writer is let go by one after a few seconds, so that the test
        // fails rather than waiting for ever.
        const FifoUnblocker unblocker(pipe);
        const auto start = std::chrono::steady_clock::now();
        while (panel->isOpening() && std::chrono::steady_clock::now() < start + std::chrono::seconds(30))
            EXPECT_TRUE(turn());
        frames(1);
        EXPECT_TRUE(unblocker.released().empty()) << "the open waited for the pipe's writer";
    };
    // A playlist named like a video whose entry is the pipe: refused as what it is, without opening the pipe.
    const std::string playlist = (std::filesystem::current_path() / "clip.mp4").string();
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\npipe.mp4\n#EXT-X-ENDLIST\n";
    struct Case {
        std::string path, shown;
    } refused[] = {
        {pipe, "Cannot open pipe.mp4: not a regular file"},
        {playlist, "Cannot open clip.mp4: it is a playlist, not a video"},
        {TestMedia::toneOnly(), "Cannot open tone.m4a: no picture stream"},
        {TestMedia::hugePictures(), "Cannot open huge.y4m: pictures of 16000 x 16000, more than 8192 on a side"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        panel->startLoading(c.path);
        EXPECT_TRUE(panel->isOpening()) << "the open is not done in the call";
        settle();
        EXPECT_FALSE(panel->isOpening());
        EXPECT_FALSE(panel->isVideoLoaded());
        EXPECT_TRUE(panel->shows(c.shown)) << panel->text;
        EXPECT_TRUE(panel->shows("Set Video")) << "another file can be chosen";
    }
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), DBL_MAX);

    panel->startLoading(TestMedia::longDeclaredContainer());
    settle();
    ASSERT_TRUE(panel->isVideoLoaded());
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), 4.0) << "the header says 55 hours";
    EXPECT_TRUE(panel->getOpenError().empty());

    // The window is drawn while an open is still going on: this one waits until the test lets it go.
    std::promise<void> letGo;
    const std::shared_future<void> released = letGo.get_future().share();
    std::atomic<bool> held{false}, heldTooLong{false};
    panel->setBeforeOpen([&](const std::string&) {
        held.store(true);
        heldTooLong.store(released.wait_for(std::chrono::seconds(10)) != std::future_status::ready);
    });
    panel->startLoading(TestMedia::frameCoded());
    const auto holdEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!held.load() && std::chrono::steady_clock::now() < holdEnd)
        EXPECT_TRUE(turn());
    frames(2);
    EXPECT_TRUE(held.load());
    EXPECT_TRUE(panel->isOpening());
    EXPECT_TRUE(panel->shows("Opening coded.mp4...")) << panel->text;
    letGo.set_value();
    settle();
    panel->setBeforeOpen(nullptr);
    EXPECT_FALSE(heldTooLong.load()) << "the open waited in the call, not beside the window";
    EXPECT_TRUE(panel->isVideoLoaded());

    // Files that declare no length play as long as their pictures, each picture at its time.
    for (const std::string& undeclared : {TestMedia::rawH264(), TestMedia::cutMatroska()}) {
        SCOPED_TRACE(undeclared);
        panel->startLoading(undeclared);
        settle();
        ASSERT_TRUE(panel->isVideoLoaded()) << panel->text;
        if (undeclared == TestMedia::rawH264())
            EXPECT_EQ(OnBoardWidget::getSyncedDuration(), 8.0);
        else
            EXPECT_GT(OnBoardWidget::getSyncedDuration(), 2.0);
        OnBoardWidget::seek(1.51);
        EXPECT_EQ(waitForFrame(panel, 45), 45);
    }

    // Choosing again while a file opens, then closing it: nothing is left open or registered.
    panel->startLoading(TestMedia::frameCoded());
    EXPECT_FALSE(panel->isVideoLoaded());
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), DBL_MAX);
    panel->startLoading(TestMedia::silent25());
    panel->unloadVideo();
    EXPECT_FALSE(panel->isOpening());
    EXPECT_FALSE(panel->getPlayback().isOpened());
    frames(2);
    EXPECT_FALSE(panel->isVideoLoaded());
    EXPECT_EQ(OnBoardWidget::getSyncedDuration(), DBL_MAX);
}

// The shipped RTD sound at 3 s and 8 s of a video, a recording whose "VCU_TS_State" enters 4 at 10 s and 30 s:
// each "Next Match" puts the next moment on the first sound (within one video frame); after two presses the
// first moment lies below zero on the timeline and still counts when the alignment runs again, and the
// video's own offset is kept. A video of noise, one of three hours, and a missing sound file fail.
TEST_F(OnBoardPanel, SyncAudioPutsEachRtdMomentOnTheSoundAlsoWhenRunAgainAfterNextMatch)
{
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(KELM_SOURCE_DIR) / "resources" / "rtd.mp3";
    fs::create_directories("resources");
    fs::copy_file(shipped, "resources/rtd.mp3", fs::copy_options::overwrite_existing);
    auto* panel = addPanel<OnBoardWidget>();
    // The program's fonts when they are there: with them the row of the alignment ran past a new panel's edge.
    (void)loadFonts();
    place(panel, ImVec2(10, 10), ImVec2(700, 500));
    start();
    const std::string rec = (fs::current_path() / "rtd.csv").string();
    std::ofstream(rec) << "Timestamp,VCU_TS_State\n0.0,4\n5.0,2\n10.0,4\n20.0,4\n25.0,3\n30.0,4.5\n40.0,4\n";
    controller()->loadAcquisition(rec);
    frames(2);
    panel->setAcquisition(rec);
    ASSERT_TRUE(panel->openVideo(TestMedia::soundAt3And8(shipped.string())));
    frames(2);
    constexpr double kFrame = 1.0 / 25;

    clickItem("Sync Audio");
    ASSERT_EQ(waitForSync(panel), 2);
    ASSERT_EQ(panel->getPeaks().size(), 2u);
    EXPECT_NEAR(panel->getPeaks()[0], 3.0, kFrame);
    EXPECT_NEAR(panel->getPeaks()[1], 8.0, kFrame);
    EXPECT_EQ(panel->getRtdEvents(), (std::vector<double>{10.0, 30.0})) << "the first point never counts";
    EXPECT_EQ(panel->getMatchIndex(), -1);
    // At the width a new panel opens with and on a narrower one, the row ("Time Offset", "Sync Audio", "Found 2
    // matches.", "Next Match") wraps: the button lies whole inside the window (it was cut to "Next Mat").
    for (const float width : {500.0f, 300.0f}) {
        SCOPED_TRACE(testing::Message() << "panel " << width << " px wide");
        place(panel, ImVec2(10, 10), ImVec2(width, 500));
        frames(3);
        const ImGuiWindow* w = windowOf(panel);
        ASSERT_NE(w, nullptr);
        ASSERT_FLOAT_EQ(w->Size.x, width);
        const ImRect button = items["Next Match"];
        EXPECT_TRUE(w->ContentRegionRect.Contains(button))
            << "the button spans " << button.Min.x << " to " << button.Max.x << " across, " << button.Min.y << " to "
            << button.Max.y << " down, the window's content " << w->ContentRegionRect.Min.x << " to "
            << w->ContentRegionRect.Max.x << " and " << w->ContentRegionRect.Min.y << " to "
            << w->ContentRegionRect.Max.y;
    }
    place(panel, ImVec2(10, 10), ImVec2(700, 500));
    frames(2);
    clickItem("Next Match");
    EXPECT_NEAR(controller()->getOffset(rec), 3.0 - 10.0, kFrame);
    clickItem("Next Match");
    EXPECT_NEAR(controller()->getOffset(rec), 3.0 - 30.0, kFrame);

    // The moment at 10 s now lies at -17 s on the timeline. With the video moved 0.5 s later, a new run
    // finds both moments again and places the first on the sound where the video now plays it.
    OnBoardWidget::setAcquisitionOffset(rec, 0.5f);
    clickItem("Sync Audio");
    ASSERT_EQ(waitForSync(panel), 2);
    ASSERT_EQ(panel->getRtdEvents().size(), 2u);
    EXPECT_NEAR(panel->getRtdEvents()[0], 10.0 + controller()->getOffset(rec), 1e-4);
    EXPECT_EQ(panel->getMatchIndex(), -1);
    for (double moment : {10.0, 30.0, 10.0}) {
        clickItem("Next Match");
        EXPECT_NEAR(controller()->getOffset(rec), 3.5 - moment, kFrame) << moment;
    }

    // A video without the sound has no match, whatever the correlation's own largest value; a track longer
    // than the memory allows is refused before it is decoded.
    for (const std::string& video : {TestMedia::noise(), TestMedia::longDeclaredTrack()}) {
        SCOPED_TRACE(video);
        ASSERT_TRUE(panel->openVideo(video));
        frames(2);
        clickItem("Sync Audio");
        EXPECT_EQ(waitForSync(panel), 3);
        EXPECT_TRUE(panel->getPeaks().empty());
    }

    // Without the sound file the alignment fails and says so.
    fs::remove("resources/rtd.mp3");
    clickItem("Sync Audio");
    EXPECT_EQ(waitForSync(panel), 3);
    OnBoardWidget::setAcquisitionOffset(rec, 0.0f);
}

// Another video set in the panel starts with no alignment: "Sync failed." of the video before goes, and a run
// still going for the video before is stopped rather than landing its matches beside the new one.
TEST_F(OnBoardPanel, ANewVideoLeavesTheAlignmentOfTheVideoBefore)
{
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(KELM_SOURCE_DIR) / "resources" / "rtd.mp3";
    fs::create_directories("resources");
    fs::copy_file(shipped, "resources/rtd.mp3", fs::copy_options::overwrite_existing);
    auto* panel = addPanel<TextLogged<OnBoardWidget>>();
    place(panel, ImVec2(10, 10), ImVec2(700, 500));
    start();
    const std::string withSound = TestMedia::soundAt3And8(shipped.string());

    ASSERT_TRUE(panel->openVideo(TestMedia::noise()));
    frames(2);
    clickItem("Sync Audio");
    ASSERT_EQ(waitForSync(panel), 3);
    EXPECT_TRUE(panel->shows("Sync failed.")) << panel->text;
    ASSERT_TRUE(panel->openVideo(withSound));
    frames(2);
    EXPECT_EQ(panel->getSyncState(), 0);
    EXPECT_FALSE(panel->shows("Sync failed.")) << panel->text;

    // Set while the run over the sound's video goes on, the noise has no alignment, then or later.
    clickItem("Sync Audio");
    ASSERT_TRUE(panel->openVideo(TestMedia::noise()));
    EXPECT_EQ(waitForSync(panel), 0);
    EXPECT_TRUE(panel->getPeaks().empty());
    EXPECT_FALSE(panel->shows("Found")) << panel->text;
}

} // namespace
