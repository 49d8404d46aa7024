// The main menu clicked through synthetic mouse input in headless frames: each path against the call it must
// make on the controller or the shell, what basic mode hides, the inputs inside menus, workspaces and
// recordings.
#include "MenuFixture.h"

#include "ConnectionManager.h"
#include "Widget.h"
#include "WidgetFactory.h"

// Works the menu by item path, such as "Settings/Plot/Lap Mode", and compares what the shell, the
// controller, the menu and the files on disk report afterwards. Drawn items leave their corner
// points in `rects` under their path, so a test draws a frame after a mode change before it counts
// paths there. The tests start in basic mode with the workspace "Default" and switch to advanced
// mode themselves where they need it. Where a typed entry leaves a menu open, `closeMenus()` comes
// before the next path is clicked.
class MenuClicks : public MenuFixture {};

// Table-driven: the cases share one shell and run in order, so effects add up. A new case must not
// depend on a state that an earlier click has already changed.
TEST_F(MenuClicks, EachItemMakesItsCall)
{
    struct Case {
        const char* path;
        std::function<bool()> done; // the effect, false before the click
    };
    KelmGUI& g = *gui;
    // These four switches are compared with their starting value, so the cases hold whether the
    // default is on or off. The other cases expect a fixed start, such as Raw Data off.
    const bool xyDots = g.isXYGraphDotsEnabled(), redDot = g.showRedDotOnXYGraph();
    const bool critical = g.isCriticalLimitEnabled(), downsample = g.isDownsampleEnabled();
    const std::vector<Case> cases = {
        {"Settings/Socket/Server TCP", [&] { return controller->isSocketServerEnabled(); }},
        {"Settings/Plot/Raw Data", [&] { return g.isRawDataEnabled(); }},
        {"Settings/Plot/Tooltips", [&] { return g.isTooltipsEnabled(); }},
        {"Settings/Plot/Lap Mode", [&] { return g.isLapMode(); }},
        {"Settings/Plot/AutoInvert Colors", [&] { return g.isColorsInversionEnabled(); }},
        {"Settings/Plot/Graph Dots", [&] { return g.isGraphDotsEnabled(); }},
        {"Settings/Plot/XY Graph Dots", [&] { return g.isXYGraphDotsEnabled() != xyDots; }},
        {"Settings/Plot/XY Graph Red Dot", [&] { return g.showRedDotOnXYGraph() != redDot; }},
        {"Settings/Plot/Critical Limits", [&] { return g.isCriticalLimitEnabled() != critical; }},
        {"Settings/Plot/Normalize Graphs", [&] { return g.isNormalizeGraphs(); }},
        {"Settings/Plot/Show Zero Normalized", [&] { return g.isShowZeroNormalized(); }},
        {"Settings/Plot/Downsample/Enable", [&] { return g.isDownsampleEnabled() != downsample; }},
        {"Settings/Acquisition/Show Acquisitions/RealTime", [&] { return !g.isAcquisitionVisible("RealTime"); }},
        {"Settings/Prevent Docking", [&] { return g.getPreventDocking(); }},
        {"Workspace/Autosave", [&] { return g.isAutosavingEnabled(); }},
        {"strip/framerateMode", [&] { return g.isFramerateLimited(); }},
        {"strip/colourMode", [&] { return g.getColorLayout() == LIGHT; }},
        {"strip/csvSwitch", [&] { return !menu->isCsvLoggingEnabled(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Without this check a state that was already set would let a click that does nothing
        // pass.
        EXPECT_FALSE(c.done());
        ASSERT_TRUE(click(c.path));
        EXPECT_TRUE(c.done());
    }
    // A second click turns each switch back.
    ASSERT_TRUE(click("Settings/Socket/Server TCP"));
    EXPECT_FALSE(controller->isSocketServerEnabled());
    ASSERT_TRUE(click("strip/framerateMode"));
    EXPECT_FALSE(g.isFramerateLimited());
    ASSERT_TRUE(click("strip/colourMode"));
    EXPECT_EQ(g.getColorLayout(), DARK);
}

TEST_F(MenuClicks, AddWidgetsHandsNewPanelsToTheShellTabbedPagesInFront)
{
    ASSERT_TRUE(click("Add Widgets/Graph/Line"));
    ASSERT_TRUE(click("Add Widgets/Fault Page"));
    ASSERT_TRUE(click("Add Widgets/Tabbed Page"));
    std::vector<std::string> names;
    for (Widget* w : gui->getWidgets())
        names.push_back(w->getName());
    // The order is the point: clicked as line, fault, tabbed page, the list reads tabbed page,
    // line, fault. The tabbed page goes to the front, while the other two keep the order of their
    // clicks.
    EXPECT_EQ(names, (std::vector<std::string>{"tabbedPage", "lineGraph", "fault"}));
}

TEST_F(MenuClicks, BasicModeHidesTheAdvancedItems)
{
    // True when none of the names is in the set, so an empty set passes too. A `with` check on the
    // same set shows that the menu was really drawn.
    auto without = [](const std::set<std::string>& items, std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (items.count(n))
                return false;
        return true;
    };
    auto with = [](const std::set<std::string>& items, std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (!items.count(n))
                return false;
        return true;
    };
    const std::set<std::string> panels = itemsUnder("Add Widgets");
    EXPECT_TRUE(with(panels, {"Battery Page", "Data Source", "Vehicle Overview", "Graph"}));
    EXPECT_TRUE(without(panels, {"Send"}));
    const std::set<std::string> socket = itemsUnder("Settings/Socket");
    EXPECT_TRUE(with(socket, {"Receive from...", "Server TCP"}));
    EXPECT_TRUE(without(socket, {"Share to...", "Proxy Share"}));
    EXPECT_TRUE(without(itemsUnder("Settings"), {"Dummy Log", "Dummy Speed"}));
    // No recording loaded and the workspace is "Default": no Unload, Export, Save or Load.
    const std::set<std::string> acquisition = itemsUnder("Acquisition");
    EXPECT_TRUE(with(acquisition, {"Load"}));
    EXPECT_TRUE(without(acquisition, {"Save as binary", "Load Dummy", "Unload", "Export to CSV"}));
    const std::set<std::string> workspace = itemsUnder("Workspace");
    // Names match exactly, trailing space included: "Save as " is present here while "Save", a
    // different entry, must be absent.
    EXPECT_TRUE(with(workspace, {"New", "Save as ", "Autosave"}));
    EXPECT_TRUE(without(workspace, {"Save", "Load"}));
    // `rects` is keyed by the full path, so top-level items and those of the strip are counted
    // directly rather than through `itemsUnder`.
    EXPECT_EQ(rects.count("AMS Flash"), 0u);
    EXPECT_EQ(rects.count("strip/dummyLogger"), 0u);
    EXPECT_EQ(itemsUnder("strip/input"), (std::set<std::string>{})) << "the popup is not under the strip's path";
    ASSERT_TRUE(click("strip/input"));
    closeMenus();

    gui->toggleAdvancedMode();
    // The toggle alone draws nothing; the counts below need a frame drawn in advanced mode.
    frame();
    EXPECT_EQ(rects.count("AMS Flash"), 1u);
    EXPECT_EQ(rects.count("strip/dummyLogger"), 1u);
    EXPECT_EQ(rects.count("strip/proxyShare"), 1u);
    EXPECT_TRUE(with(itemsUnder("Add Widgets"), {"Send"}));
    EXPECT_TRUE(with(itemsUnder("Settings/Socket"), {"Share to...", "Proxy Share"}));
    EXPECT_TRUE(with(itemsUnder("Settings"), {"Dummy Log", "Dummy Speed"}));
    EXPECT_TRUE(with(itemsUnder("Acquisition"), {"Save as binary"}));
}

TEST_F(MenuClicks, InputSelectorSwitchesTheCurrentInputEvenWhenAlreadyCurrent)
{
    ConnectionManager* links = controller->getConnectionManager();
    ASSERT_TRUE(click("strip/input"));
    // The popup's items were drawn in the frame the button was released.
    ASSERT_TRUE(rects.count("Rx Popup/Socket"));
    EXPECT_FALSE(rects.count("Rx Popup/Dummy")) << "Dummy only in advanced mode";
    // A copy, so the corners stay as they were whatever later frames do to `rects`. The click goes
    // to the midpoint: corners at x 10 and 50 give 30.
    const auto socket = rects["Rx Popup/Socket"];
    clickAt(ImVec2((socket.first.x + socket.second.x) / 2, (socket.first.y + socket.second.y) / 2));
    // The choice has to arrive in two places: the name the menu keeps and the handler type the
    // connection manager uses.
    EXPECT_EQ(menu->getCurrentHandlerMode(), "Socket");
    EXPECT_EQ(links->getCurrentHandlerType(), SOCKET);

    gui->toggleAdvancedMode();
    frame();
    ASSERT_TRUE(click("strip/input"));
    ASSERT_TRUE(rects.count("Rx Popup/Dummy"));
    const auto dummy = rects["Rx Popup/Dummy"];
    clickAt(ImVec2((dummy.first.x + dummy.second.x) / 2, (dummy.first.y + dummy.second.y) / 2));
    EXPECT_EQ(links->getCurrentHandlerType(), DUMMY);
    // "Load Dummy" appears with the replay input, reads "Unload Dummy" once a file is loaded.
    fileToChoose = "records.bin";
    // The file has to exist before the click, because the dialog's answer is loaded during it:
    // `isDummyLoaded()` is checked straight afterwards with no further frame.
    std::ofstream("records.bin") << std::string(16, '\0');
    ASSERT_TRUE(click("Acquisition/Load Dummy"));
    EXPECT_TRUE(menu->isDummyLoaded());
    EXPECT_EQ(chosenFilters.back(), "Dummy Acquisition|bin");
    frame();
    ASSERT_TRUE(click("Acquisition/Unload Dummy"));
    EXPECT_FALSE(menu->isDummyLoaded());
}

TEST_F(MenuClicks, InputSwitchFollowsTheLinkAndTheLiveMode)
{
    // No receiver: the USB input is not open, so the switch is red and a click enables the input.
    gui->setIsLiveModeEnabled(false);
    ASSERT_TRUE(click("strip/inputSwitch"));
    EXPECT_TRUE(gui->isLiveModeEnabled());
}

TEST_F(MenuClicks, AddressInputsIgnoreEmptyTextAndSetTheAddressOnEnterOrSet)
{
    ConnectionManager* links = controller->getConnectionManager();
    ASSERT_TRUE(click("Settings/Socket/Receive from.../##Name"));
    // Enter on an empty field must leave the address empty.
    typeAndEnter("");
    EXPECT_EQ(menu->getRemoteSocketServerIp(), "");
    closeMenus();

    gui->toggleAdvancedMode();
    frame();
    ASSERT_TRUE(click("Settings/Socket/Share to.../##Name"));
    typeAndEnter("127.0.0.1:1");
    EXPECT_EQ(menu->getRemoteProxyIp(), "127.0.0.1:1");
    // One Enter has to set the address both in the menu and in the proxy share that the connection
    // manager owns.
    EXPECT_EQ(links->getProxyShare().getRemoteIp(), "127.0.0.1:1");
    closeMenus();
    // Switches the share off so that it does not stay enabled after the test, now that it has an
    // address.
    links->disableProxyShare();
}

TEST_F(MenuClicks, MaxPlottedSampleNeverGoesBelowOne)
{
    // The field sits at the left of its element (step buttons and label follow it).
    ASSERT_TRUE(click("Settings/Plot/Downsample", false));
    const auto field = rects["Settings/Plot/Downsample/Max Plotted Sample"];
    clickAt(ImVec2(field.first.x + 8.0f, (field.first.y + field.second.y) / 2));
    // A non-zero active ID means that a widget has taken the click; otherwise the typed characters
    // would reach no field and the checks below would say nothing about the limit.
    ASSERT_NE(ImGui::GetActiveID(), 0u);
    clearField();
    ImGuiIO& io = ImGui::GetIO();
    // No Enter follows: the value counts as soon as a frame has read the characters. "-5" and "0"
    // both become 1, while "250" is taken as typed.
    io.AddInputCharactersUTF8("-5");
    frame();
    EXPECT_EQ(gui->getDownsampleFactor(), 1);
    EXPECT_EQ(menu->getDownsampleFactor(), 1);
    // Empties the field first, so that the new digits do not join the text already there.
    clearField();
    io.AddInputCharactersUTF8("0");
    frame();
    EXPECT_EQ(gui->getDownsampleFactor(), 1);
    clearField();
    io.AddInputCharactersUTF8("250");
    frame();
    EXPECT_EQ(gui->getDownsampleFactor(), 250);
    closeMenus();
}

TEST_F(MenuClicks, SaveAsChangesTheNameOnlyWhenTheWorkspaceWasWritten)
{
    ASSERT_TRUE(click("Workspace/Save as /##Name"));
    typeAndEnter("track");
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "track");
    // "last_cfg.ini" holds the bare name of the current workspace, so it has to change together
    // with the shell's own name.
    EXPECT_EQ(readFile("last_cfg.ini"), "track");
    EXPECT_TRUE(std::filesystem::exists("workspace/track/config.json"));
    closeMenus();

    // A name that cannot be a folder is not saved: the current name and "./last_cfg.ini" stay.
    ASSERT_TRUE(click("Workspace/Save as /##Name"));
    // The field still holds "track"; without clearing, the typed text would be added to it.
    clearField();
    typeAndEnter("a/b");
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "track");
    EXPECT_EQ(readFile("last_cfg.ini"), "track");
    closeMenus();

    // "Save" appears for a named workspace; "Load" lists the saved one and asks for a reload.
    EXPECT_TRUE(itemsUnder("Workspace").count("Save"));
    ASSERT_TRUE(click("Workspace/Load/track"));
    EXPECT_EQ(readFile("last_cfg.ini"), "track");
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "track");

    ASSERT_TRUE(click("Workspace/New"));
    // "New" resets both records of the current workspace, the file and the shell's name, to
    // "Default".
    EXPECT_EQ(readFile("last_cfg.ini"), "Default");
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "Default");
}

// The field keeps the last name typed, so one Enter after another workspace was loaded used to overwrite the
// stored one without a word. Another stored workspace is now replaced only after "Yes"; the current one needs no
// question.
TEST_F(MenuClicks, SaveAsAsksBeforeReplacingAnotherStoredWorkspace)
{
    // ASSERT_TRUE needs a function that returns void, and its failure leaves just this lambda: the
    // test itself goes on with the next step.
    auto saveAs = [&](const std::string& name) {
        ASSERT_TRUE(click("Workspace/Save as /##Name"));
        clearField();
        typeAndEnter(name);
    };
    // The question is looked up by its full text, name included, so a question about another
    // workspace would not be counted.
    const std::string question = "Replace Workspace/Workspace Day2 exists: replace it?";
    saveAs("Day1");
    closeMenus();
    saveAs("Day2"); // new: saved at once
    EXPECT_EQ(rects.count(question), 0u);
    closeMenus();
    ASSERT_TRUE(click("Workspace/Load/Day1"));
    frame(); // loads
    ASSERT_EQ(gui->getCurrentWorkspaceName(), "Day1");
    // The stored text before any answer is given; each round compares the file with it.
    const std::string day2 = readFile("workspace/Day2/config.json");
    gui->addWidget(createWidgetOfType("barGraph", controller, gui.get()), BACK); // Day1 now differs from Day2

    struct Answer {
        const char* what;
        std::function<void()> give;
        bool replaced;
    };
    // "Yes" has to come last: it overwrites Day2 and makes it current, after which neither the
    // stored text nor the expected name "Day1" would fit another round.
    const Answer answers[] = {
        {"No", [&] { click("Replace Workspace/No"); }, false},
        {"Escape",
         [&] {
             // Press and release each get their own frame, so Dear ImGui sees a complete key
             // stroke and the key is not still down in the next round.
             ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, true);
             frame();
             ImGui::GetIO().AddKeyEvent(ImGuiKey_Escape, false);
             frame();
         },
         false},
        {"Yes", [&] { click("Replace Workspace/Yes"); }, true},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.what);
        // The field still holds "Day2" from before: Enter alone asks.
        ASSERT_TRUE(click("Workspace/Save as /##Name"));
        // Adds no text and just presses Enter, which submits the name the field kept.
        typeAndEnter("");
        frame();
        // Stops here if no question is drawn, since the answer would then have nothing to act on.
        ASSERT_EQ(rects.count(question), 1u) << "no question drawn";
        EXPECT_EQ(readFile("workspace/Day2/config.json"), day2) << "nothing replaced while it is asked";
        a.give();
        frame();
        EXPECT_EQ(rects.count(question), 0u) << "the question is closed";
        // This can tell the answers apart because Day1 has a bar graph that Day2 lacks: had they
        // been equal, a replaced file would read the same as an untouched one.
        EXPECT_EQ(readFile("workspace/Day2/config.json") != day2, a.replaced);
        EXPECT_EQ(gui->getCurrentWorkspaceName(), a.replaced ? "Day2" : "Day1");
        EXPECT_EQ(readFile("last_cfg.ini"), a.replaced ? "Day2" : "Day1");
    }

    // Day2 is current now: saving under its own name asks nothing.
    gui->addWidget(createWidgetOfType("lineGraph", controller, gui.get()), BACK);
    const std::string before = readFile("workspace/Day2/config.json");
    ASSERT_TRUE(click("Workspace/Save as /##Name"));
    typeAndEnter("");
    frame();
    EXPECT_EQ(rects.count(question), 0u);
    EXPECT_NE(readFile("workspace/Day2/config.json"), before);
}

TEST_F(MenuClicks, AcquisitionLoadSchedulesTheFileAndShowsTheOverlayForOneFrame)
{
    // A cancelled dialog does nothing.
    ASSERT_TRUE(click("Acquisition/Load"));
    EXPECT_EQ(chosenFilters.back(), "Acquisition|gz,csv,telly,mat");
    // With no file chosen, nothing may be scheduled and the overlay may not appear.
    EXPECT_TRUE(gui->getAcquisitionToLoad().empty());
    EXPECT_FALSE(menu->wasLoadingShown());

    // The test creates no such file: scheduling takes the name as chosen, before anything is read.
    fileToChoose = "missing.csv";
    ASSERT_TRUE(click("Acquisition/Load", false));
    EXPECT_TRUE(menu->wasLoadingShown());
    EXPECT_NE(ImGui::FindWindowByName("Loading Popup"), nullptr);
    EXPECT_EQ(gui->getAcquisitionToLoad(), "missing.csv") << "it loads at the start of the next frame";
    frame();
    EXPECT_FALSE(menu->wasLoadingShown());
}

// A plain TEST, because `acquisitionLabel` is static and needs neither a shell nor a frame.
TEST(MenuLabels, RecordingNamesLoseFolderAndExtensionOthersStayWhole)
{
    // Both endings of ".csv.gz" go, and case does not matter (".CSV", ".BIN"). "lap.2.telly" loses
    // just its last part, and ".txt" is no recording, so that name stays whole. In "my run.csv"
    // the text up to the space goes as well, leaving "run".
    const std::pair<const char*, const char*> cases[] = {
        {"data/data_2024_05_01_12_00_00.csv.gz", "data_2024_05_01_12_00_00"},
        {"/home/u/run.CSV", "run"},
        {"x/lap.2.telly", "lap.2"},
        {"dump.BIN", "dump"},
        {"notes.txt", "notes.txt"},
        {"RealTime", "RealTime"},
        {"my run.csv", "run"},
    };
    for (const auto& [name, label] : cases)
        EXPECT_EQ(Menu::acquisitionLabel(name), label) << name;
}
