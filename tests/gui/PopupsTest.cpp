// The popups: alarm notices with their "Tip", the launcher download with its result, the notice of a refused load,
// the notices of a start-up (a DBC file without a bus, stored names of one fault, folded), and the question of the
// finished CSV recording's name (existing, empty and impossible names, Enter, Escape).
#include "ToolbarFixture.h"

#include "LauncherDownloadTask.h"
#include "SimpleDataSignal.h"
#include "FifoUnblocker.h"
#include "OfflineController.h"
#include "WidgetFactory.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr uint16_t TEMPERATURES_ID = 260; // VCU_Temperatures: tH2O byte 0, tECU byte 2, both raw − 40 °C
const ImVec4 YELLOW(0.7f, 0.7f, 0.0f, 1.0f);
const ImVec4 RED(0.7f, 0.0f, 0.0f, 1.0f);

// Spins (yielding, no sleep) until the condition holds; a hang ends with the test's time-out.
template <typename F>
void waitFor(F condition)
{
    while (!condition())
        std::this_thread::yield();
}

} // namespace

class PopupsTest : public ShellWithController {
protected:
    SimpleDataSignal* signal(const std::string& name) { return controller()->getSimpleDataSignals().at(name); }
    void alarm(const std::string& name, std::pair<float, float> warning, std::pair<float, float> critical)
    {
        SimpleDataSignal* s = signal(name);
        s->setWarningRange(warning);
        s->setCriticalRange(critical);
        s->enablePopup();
    }
    uint32_t ms = 1000;
    void temperatures(int h2o, int ecu)
    {
        ms += 100;
        feed(0, TEMPERATURES_ID, ms,
             {static_cast<uint8_t>(h2o + 40), 0, static_cast<uint8_t>(ecu + 40), 0, 0, 0, 0, 0});
    }
    // Clicks the Load Notice's "OK" (the first button of its last line): the popup closes and its notices go.
    void closeLoadNoticeWithOk(ImGuiWindow* notice)
    {
        const ImGuiStyle& style = ImGui::GetStyle();
        click(ImVec2(notice->Pos.x + style.WindowPadding.x + 20.0f,
                     notice->Pos.y + notice->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f));
        turn();
        EXPECT_EQ(shown("Load Notice"), nullptr);
        EXPECT_TRUE(gui->getLoadNotices().empty());
    }
};

TEST_F(PopupsTest, AlarmNoticesFollowTheRangesAndStackWithATip)
{
    start();
    alarm("tH2O", {10.0f, 60.0f}, {0.0f, 90.0f});
    alarm("tECU", {10.0f, 60.0f}, {0.0f, 90.0f});
    temperatures(50, 50);
    turn();
    EXPECT_EQ(shown("tH2O"), nullptr);
    EXPECT_EQ(shown("Tip"), nullptr);

    temperatures(65, 50); // warning only
    turn();
    turn();
    ImGuiWindow* notice = shown("tH2O");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(drawsColour(notice, YELLOW));
    EXPECT_FLOAT_EQ(notice->Size.x, 300.0f);
    EXPECT_FLOAT_EQ(notice->Pos.x + notice->Size.x, 1280.0f - 10.0f);
    EXPECT_EQ(shown("tECU"), nullptr);

    temperatures(100, 70); // tH2O critical, tECU warning
    turn();
    turn();
    ImGuiWindow* first = shown("tH2O");
    ImGuiWindow* second = shown("tECU");
    ImGuiWindow* tip = shown("Tip");
    ASSERT_TRUE(first && second && tip);
    EXPECT_TRUE(drawsColour(first, RED));
    EXPECT_TRUE(drawsColour(second, YELLOW));
    // One after the other, 5 pixels apart, in the map's order; the tip 5 pixels below the last.
    ImGuiWindow* upper = first->Pos.y < second->Pos.y ? first : second;
    ImGuiWindow* lower = upper == first ? second : first;
    EXPECT_FLOAT_EQ(upper->Pos.y, ImGui::GetMainViewport()->WorkPos.y + 10.0f);
    EXPECT_FLOAT_EQ(lower->Pos.y, upper->Pos.y + upper->Size.y + 5.0f);
    EXPECT_FLOAT_EQ(tip->Pos.y, lower->Pos.y + lower->Size.y + 5.0f);

    // Alarm popups off (the shortcut's toggle): every notice and the tip go at once.
    gui->togglePopups();
    turn();
    EXPECT_EQ(shown("tH2O"), nullptr);
    EXPECT_EQ(shown("tECU"), nullptr);
    EXPECT_EQ(shown("Tip"), nullptr);
    gui->togglePopups();

    // Back in range: the notice goes by itself.
    temperatures(50, 70);
    turn();
    EXPECT_EQ(shown("tH2O"), nullptr);
    EXPECT_NE(shown("tECU"), nullptr);
}

TEST_F(PopupsTest, NaNAndDefaultRangesRaiseNothing)
{
    start();
    SimpleDataSignal* s = signal("tH2O");
    s->enablePopup(); // default ranges (−∞, +∞)
    temperatures(200, 0);
    turn();
    EXPECT_EQ(shown("tH2O"), nullptr);
    EXPECT_EQ(shown("Tip"), nullptr);
}

TEST_F(PopupsTest, OnlyAShiftClickOnXDisablesTheSignalsAlarm)
{
    start();
    alarm("tH2O", {10.0f, 60.0f}, {0.0f, 90.0f});
    temperatures(65, 50);
    turn();
    turn();
    ImGuiWindow* notice = shown("tH2O");
    ASSERT_NE(notice, nullptr);
    const ImVec2 x(notice->Pos.x + notice->Size.x - 30.0f + 6.0f,
                   notice->Pos.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeight() * 0.5f);
    click(x);
    EXPECT_TRUE(signal("tH2O")->isPopupEnabled());
    EXPECT_NE(shown("tH2O"), nullptr);

    keys(ImGuiMod_Shift, true);
    click(x);
    keys(ImGuiMod_Shift, false);
    turn();
    EXPECT_FALSE(signal("tH2O")->isPopupEnabled());
    EXPECT_EQ(shown("tH2O"), nullptr);
}

TEST(LauncherDownloadTask, ReportsProgressThenResultAndJoins)
{
    LauncherDownloadTask task;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    ASSERT_TRUE(task.start([opened](std::function<void(int)> progress) {
        progress(40);
        opened.wait();
        return true;
    }));
    EXPECT_FALSE(task.start([](std::function<void(int)>) { return false; })); // one at a time
    waitFor([&] { return task.getProgress() == 40; });
    EXPECT_FALSE(task.isDone());
    gate.set_value();
    waitFor([&] { return task.isDone(); });
    EXPECT_TRUE(task.hasSucceeded());
    task.clearDone();
    // The next download starts from 0 and reports its own result.
    ASSERT_TRUE(task.start([](std::function<void(int)>) { return false; }));
    task.join();
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(task.hasSucceeded());
    EXPECT_EQ(task.getProgress(), 0);
}

class LauncherPopupTest : public ShellWithController {
protected:
    bool withController() const override { return false; }
    // Runs a download that reports 25 % and waits for the gate, then answers `result`.
    void download(bool result)
    {
        gate = std::promise<void>();
        std::shared_future<void> opened = gate.get_future().share();
        reached = false;
        gui->startLauncherDownload([this, opened, result](std::function<void(int)> progress) {
            progress(25);
            reached = true;
            opened.wait();
            return result;
        });
    }
    void closeResult(const char* name)
    {
        ImGuiWindow* modal = shown(name);
        ASSERT_NE(modal, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float y = modal->Pos.y + modal->TitleBarHeight() + style.WindowPadding.y + ImGui::GetFontSize() +
                        2.0f * style.ItemSpacing.y + ImGui::GetFrameHeight() * 0.5f;
        click(ImVec2(modal->Pos.x + style.WindowPadding.x + 20.0f, y));
        turn();
        EXPECT_EQ(shown(name), nullptr);
    }
    std::promise<void> gate;
    std::atomic<bool> reached{false};
};

TEST_F(LauncherPopupTest, ProgressModalThenResultThatStaysUntilClosed)
{
    start();
    for (bool ok : {true, false}) {
        const char* result = ok ? "Update Complete" : "Update Error";
        SCOPED_TRACE(result);
        download(ok);
        turn();
        EXPECT_TRUE(gui->isLauncherUpdateDownloading());
        EXPECT_NE(shown("Downloading Update"), nullptr);
        waitFor([&] { return reached.load(); });
        turn();
        EXPECT_NE(shown("Downloading Update"), nullptr);
        gate.set_value();
        // The thread finishes on its own; the modal notices in the next frame.
        while (gui->isLauncherUpdateDownloading())
            turn();
        turn();
        EXPECT_EQ(shown("Downloading Update"), nullptr);
        for (int i = 0; i < 5; ++i)
            turn();
        EXPECT_NE(shown(result), nullptr);
        closeResult(result);
    }
}

// A recording refused with a reason says why in the window, not only on standard error: here a FIFO, which held
// the interface thread in open() for ever. The notice stays until "OK" closes it.
TEST_F(PopupsTest, ARefusedRecordingSaysWhyInTheWindow)
{
    start();
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kelm_fifo_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "pipe.csv").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    {
        // An open that waits for the pipe's writer would hold the interface thread for ever: it is let go, and
        // the test fails.
        const FifoUnblocker unblocker(path);
        gui->scheduleLoadAcquisition(path);
        turn();
        EXPECT_TRUE(unblocker.released().empty()) << "the load waited for the pipe's writer";
    }
    const std::string err = testing::internal::GetCapturedStderr();
    fs::remove_all(dir);
    const std::string why = "Cannot load recording " + path + ": not a regular file";
    EXPECT_EQ(err, why + "\n");
    EXPECT_EQ(gui->getLoadNotices(), std::vector<std::string>{why});
    EXPECT_EQ(gui->getMainBuffer(), SimpleDataSignal::LIVE);
    turn();
    ImGuiWindow* notice = shown("Load Notice");
    ASSERT_NE(notice, nullptr);
    closeLoadNoticeWithOk(notice);
}

// The notices of a workspace of many panels with one fault: here 60 fault pages, each missing names. Each gives
// its own text (on standard error too); the popup shows one of them with the count of the others, folded, stays
// inside a 1280 x 720 window however many lines it holds (the list scrolls, "OK" stays in sight) and closes
// with "OK".
TEST_F(PopupsTest, LoadNoticesOfOneKindAreOneGroupAndThePopupStaysInsideTheWindow)
{
    start();
    constexpr int kPages = 60;
    for (int i = 0; i < kPages; ++i)
        gui->addWidget(createWidgetOfType("fault", controller(), gui.get()), BACK);
    ASSERT_TRUE(gui->workspaceSave("w"));
    nlohmann::json doc;
    std::ifstream("workspace/w/config.json") >> doc;
    ASSERT_EQ(doc["fault"].size(), static_cast<size_t>(kPages));
    for (auto& [id, page] : doc["fault"].items()) {
        nlohmann::json names = nlohmann::json::array();
        for (int n = 0; n < 70; ++n)
            names.push_back("gone_" + id + "_" + std::to_string(n));
        page["enabledFaults"] = names;
    }
    std::ofstream("workspace/w/config.json") << doc.dump();
    std::ofstream("last_cfg.ini") << "w";
    testing::internal::CaptureStderr();
    gui->workspaceLoad();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(gui->getLoadNotices().size(), static_cast<size_t>(kPages));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), kPages);
    turn();
    turn(); // an auto-resizing window takes its size in the frame after it appeared

    const ImVec2 display = ImGui::GetIO().DisplaySize;
    auto inside = [&](ImGuiWindow* w) {
        return w->Pos.x >= 0.0f && w->Pos.y >= 0.0f && w->Pos.x + w->Size.x <= display.x &&
               w->Pos.y + w->Size.y <= display.y;
    };
    ImGuiWindow* notice = shown("Load Notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(inside(notice)) << notice->Pos.y << " + " << notice->Size.y;
    // One notice and its fold, not thirty.
    EXPECT_LT(notice->Size.y, 10.0f * ImGui::GetTextLineHeightWithSpacing()) << notice->Size.y;
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && w->ParentWindow == notice)
            list = w;
    ASSERT_NE(list, nullptr);

    // The fold is the one item in the list; opened, it shows the other 29, which the list scrolls through.
    float foldY = 0.0f;
    for (float y = list->Pos.y + 1.0f; y < list->Pos.y + list->Size.y && foldY == 0.0f; y += 2.0f) {
        mouseTo(ImVec2(list->Pos.x + 30.0f, y));
        turn();
        if (GImGui->HoveredId != 0 && GImGui->HoveredWindow == list)
            foldY = y;
    }
    ASSERT_NE(foldY, 0.0f) << "no fold under the first notice";
    click(ImVec2(list->Pos.x + 30.0f, foldY));
    turn();
    turn(); // the list, then the popup, take their new heights
    EXPECT_GT(list->ContentSize.y, (kPages - 1) * 2.0f * ImGui::GetTextLineHeight());
    EXPECT_TRUE(list->ScrollbarY);
    EXPECT_TRUE(inside(notice)) << notice->Pos.y << " + " << notice->Size.y;

    closeLoadNoticeWithOk(notice);
}

// A start-up whose DBC folder holds, beside the sample files, a copy named without a bus number, and whose last
// workspace stores 5000 derived signals with a letter outside ASCII in their names.
class StartUpNotices : public PopupsTest {
protected:
    static constexpr int kNames = 5000;
    KelmController* makeController() override
    {
        fs::create_directories("dbc");
        for (const auto& entry : fs::directory_iterator(fs::path(KELM_SOURCE_DIR) / "dbc"))
            fs::copy_file(entry.path(), fs::path("dbc") / entry.path().filename());
        fs::copy_file("dbc/CAN0_vcu.dbc", "dbc/team_extra.dbc");
        testing::internal::CaptureStderr();
        KelmController* made = new KelmController(offlineControllerOptions("dbc"));
        dbcErr = testing::internal::GetCapturedStderr();
        return made;
    }
    void SetUp() override
    {
        PopupsTest::SetUp();
        nlohmann::json doc;
        for (int i = 0; i < kNames; ++i)
            doc["expressionSignals"][name(i)] = {{"expressionString", "1"}};
        fs::create_directories("workspace/w");
        std::ofstream("workspace/w/config.json") << doc.dump();
        std::ofstream("last_cfg.ini") << "w";
    }
    static std::string name(int i)
    {
        const std::string digits = std::to_string(i);
        return "Tempé" + std::string(4 - digits.size(), '0') + digits;
    }
    // The text the popups draw in one frame, through Dear ImGui's text log: one line per line drawn; a fold is
    // not opened by the capture.
    std::string popupText()
    {
        ImGui::NewFrame();
        ImGui::LogToClipboard(0);
        gui->renderPopups();
        if (GImGui->LogEnabled)
            ImGui::LogFinish();
        const char* captured = ImGui::GetClipboardText();
        std::string text = captured ? captured : "";
        ImGui::SetClipboardText("");
        ImGui::Render();
        return text;
    }
    std::string dbcErr;
};

// The file without a bus is named once, with the rule, on standard error and in the Load Notice; the 5000 names
// are one line with the others folded under "4999 more like it". A later workspace load names the file no more.
TEST_F(StartUpNotices, AFileWithoutABusIsNamedOnceAndStoredNamesOfOneFaultAreOneLine)
{
    const std::string dbcLine =
        "DBC file dbc/team_extra.dbc adds no signal: its name holds no bus number (CAN<n> in the name gives bus n)";
    EXPECT_EQ(dbcErr, dbcLine + "\n");
    testing::internal::CaptureStderr();
    start();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), kNames) << "each name on standard error";
    EXPECT_EQ(err.find("team_extra"), std::string::npos) << "printed once, by the load of the DBC files";
    ASSERT_EQ(gui->getLoadNotices().size(), static_cast<size_t>(kNames + 1));
    turn(); // an auto-resizing window takes its size in the frame after it appeared

    const std::string text = popupText();
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = std::min(text.find('\n', at), text.size());
        if (end > at)
            lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "Load Notice");
    EXPECT_EQ(lines[1].rfind("Workspace: Name " + name(0) + " is refused: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "> " + std::to_string(kNames - 1) + " more like it");
    EXPECT_EQ(lines[3], dbcLine);
    EXPECT_EQ(lines[4], "[ OK ]");
    closeLoadNoticeWithOk(shown("Load Notice"));

    std::ofstream("workspace/w/config.json") << R"({"expressionSignals": {"Später": {"expressionString": "1"}}})";
    testing::internal::CaptureStderr();
    gui->workspaceLoad();
    testing::internal::GetCapturedStderr();
    turn();
    ASSERT_EQ(gui->getLoadNotices().size(), 1u);
    EXPECT_EQ(gui->getLoadNotices()[0].rfind("Workspace: Name Später is refused", 0), 0u);
}

TEST_F(PopupsTest, EnterAndEscapeCloseTheLoadNotice)
{
    start();
    for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeypadEnter, ImGuiKey_Escape}) {
        SCOPED_TRACE(ImGui::GetKeyName(key));
        testing::internal::CaptureStderr();
        gui->scheduleLoadAcquisition((fs::current_path() / "no_such_recording.csv").string());
        turn();
        testing::internal::GetCapturedStderr();
        turn();
        ASSERT_NE(shown("Load Notice"), nullptr);
        press(key);
        EXPECT_EQ(shown("Load Notice"), nullptr);
        EXPECT_TRUE(gui->getLoadNotices().empty());
    }
}

// --- The CSV recording's name ------------------------------------------------------------------------------

class CSVNameTest : public ShellWithController {
protected:
    // A finished recording, as at the program's end: rows written, then the recorder stopped (file closed).
    std::string record()
    {
        start();
        for (int i = 0; i < 20; ++i)
            feed(0, TEMPERATURES_ID, 1000 + 20 * i, {static_cast<uint8_t>(60 + i), 0, 0, 0, 0, 0, 0, 0});
        controller()->disableCSVLogger();
        controller()->stopCSVLogger();
        EXPECT_GT(controller()->getCSVLoggedSize(), 0);
        const std::string name = controller()->getCSVName();
        EXPECT_TRUE(fs::exists(name));
        return name;
    }
    void type(const std::string& text)
    {
        turn(); // a field focused again becomes active in the next frame
        // Empty the field: to its end, then back over every character.
        press(ImGuiKey_End);
        for (int i = 0; i < 256; ++i)
            if (GImGui->InputTextState.CurLenW > 0)
                press(ImGuiKey_Backspace);
        if (!text.empty())
            ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        turn();
    }
    bool modalShown() { return shown("Edit CSV name") != nullptr; }
};

TEST_F(CSVNameTest, NothingRecordedSettlesAtOnce)
{
    start();
    EXPECT_EQ(controller()->getCSVLoggedSize(), 0);
    gui->setStop();
    EXPECT_FALSE(turn()); // the loop ends after this frame
    EXPECT_FALSE(modalShown());
}

TEST_F(CSVNameTest, RefusedNamesKeepTheQuestionOpenWithTheReason)
{
    const std::string recording = record();
    std::ofstream("data/other.csv.gz") << "x";
    std::ofstream("data/plainfile") << "x";
    gui->setStop();
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());
    ASSERT_TRUE(modalShown());

    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"", "Enter a file name"},
        {"   ", "Enter a file name"},
        {"data/other.csv.gz", "data/other.csv.gz already exists"},
        {"data", "data already exists"},
        {"nofolder/x.csv.gz", "Folder nofolder does not exist"},
        {"data/plainfile/x.csv.gz", "data/plainfile is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        type(c.name);
        keys(ImGuiKey_Enter, true);
        EXPECT_TRUE(turn());
        keys(ImGuiKey_Enter, false);
        EXPECT_TRUE(turn());
        EXPECT_TRUE(modalShown());
        EXPECT_EQ(gui->getCSVNameError(), c.reason);
        EXPECT_TRUE(fs::exists(recording));
        EXPECT_EQ(std::ifstream("data/other.csv.gz").get(), 'x'); // never overwritten
    }
    // A good name after the refusals goes through.
    type("data/kept_run.csv.gz");
    press(ImGuiKey_Enter);
    EXPECT_TRUE(gui->getRealStop());
    EXPECT_FALSE(fs::exists(recording));
    EXPECT_TRUE(fs::exists("data/kept_run.csv.gz"));
}

TEST_F(CSVNameTest, EscapeKeepsTheName)
{
    const std::string recording = record();
    gui->setStop();
    ASSERT_TRUE(turn());
    type("data/never.csv.gz");
    press(ImGuiKey_Escape);
    EXPECT_TRUE(gui->getRealStop());
    EXPECT_TRUE(fs::exists(recording));
    EXPECT_FALSE(fs::exists("data/never.csv.gz"));
}

TEST_F(CSVNameTest, UnchangedNameSettlesWithoutTouchingTheFile)
{
    const std::string recording = record();
    const auto size = fs::file_size(recording);
    gui->setStop();
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());
    press(ImGuiKey_Enter);
    EXPECT_TRUE(gui->getRealStop());
    EXPECT_EQ(gui->getCSVNameError(), "");
    EXPECT_EQ(fs::file_size(recording), size);
}

// A new recording asked for while recording goes on: the finished file is renamed (closed once) and the
// recorder carries on into a new file.
TEST_F(CSVNameTest, NewRecordingRenamesTheFinishedFileAndRecordingGoesOn)
{
    start();
    for (int i = 0; i < 10; ++i)
        feed(0, TEMPERATURES_ID, 1000 + 20 * i, {60, 0, 0, 0, 0, 0, 0, 0});
    waitFor([&] { return controller()->getCSVLoggedSize() > 0; });
    const std::string recording = controller()->getCSVName();
    gui->setCSVReset();
    ASSERT_TRUE(turn());
    ASSERT_TRUE(turn());
    ASSERT_TRUE(modalShown());
    EXPECT_TRUE(controller()->isCSVOpen()); // still recording while the operator types
    type("data/first_run.csv.gz");
    press(ImGuiKey_Enter);
    EXPECT_FALSE(gui->getCSVReset());
    EXPECT_FALSE(gui->getRealStop());
    EXPECT_TRUE(fs::exists("data/first_run.csv.gz"));
    EXPECT_FALSE(fs::exists(recording));
    // Rows after the answer open a new file of their own.
    for (int i = 0; i < 10; ++i)
        feed(0, TEMPERATURES_ID, 2000 + 20 * i, {61, 0, 0, 0, 0, 0, 0, 0});
    waitFor([&] { return controller()->isCSVOpen(); });
    // (The same second may give it the finished file's former name.)
    EXPECT_TRUE(fs::exists(controller()->getCSVName()));
    turn();
    EXPECT_TRUE(controller()->isCSVOpen());
    EXPECT_TRUE(fs::exists("data/first_run.csv.gz"));
}
