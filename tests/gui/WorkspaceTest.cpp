// Workspace files written by the program's own save, edited as a user might, and loaded back: round trips of
// options, panels and layout; damaged workspaces; failed saves that must keep the old files.
#include "ShellHarness.h"

#include "TestWorkFolder.h"
#include "WidgetFactory.h"
#include "WorkspaceFile.h"
#include "LineGraphWidget.h"
#include "TextViewWidget.h"
#include "FaultWidget.h"

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using json = nlohmann::json;

class Workspace : public ShellHarness {
protected:
    Widget* make(const std::string& key)
    {
        Widget* w = createWidgetOfType(key, nullptr, gui.get());
        gui->addWidget(w, BACK);
        return w;
    }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static json config(const std::string& name) { return json::parse(read("workspace/" + name + "/config.json")); }
    void load(const std::string& lastCfg)
    {
        write("last_cfg.ini", lastCfg);
        gui->workspaceLoad();
    }
    std::vector<std::string> keysOfPanels() const
    {
        std::vector<std::string> keys;
        for (Widget* w : gui->getWidgets())
            keys.push_back(w->getName() + ":" + std::to_string(w->getWidgetID()));
        return keys;
    }

    TestWorkFolder work{"kelm_ws_"};
};

TEST_F(Workspace, AFreshFolderLoadsNothingAndCreatesTheWorkspaceFolder)
{
    gui->setToReload(true);
    add();
    start(); // the second turn loads
    EXPECT_TRUE(fs::is_directory("workspace"));
    EXPECT_TRUE(gui->getWorkspaces().empty());
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "Default");
    EXPECT_TRUE(gui->getWidgets().empty());
    EXPECT_EQ(log.back(), "0:delete") << "the panel open before the load is gone";
    EXPECT_NE(std::find(log.begin(), log.end(), "0:cleanup"), log.end()) << "closed and cleaned up first";
}

TEST_F(Workspace, SaveAndLoadGiveBackOptionsPanelsAndLayout)
{
    start();
    Widget* bar = make("barGraph");    // 0
    Widget* graph = make("lineGraph"); // 1
    make("tabbedPage");                // 2
    make("lineGraph");                 // 3
    graph->addSignal("speed");
    graph->addSignal("rpm");
    graph->addSignalAxisMappingLive({"rpm", 4});
    graph->setLinked(true);
    graph->setAxisFlags(5, 7);
    graph->setLocalOverrideColorU32("speed", "RealTime", 4278190335u);
    bar->setLinked(true);
    ASSERT_TRUE(turn());
    ImGui::SetWindowPos("Bar Graph##0", ImVec2(300, 200));
    // After the frame: a linked line graph sets the history window to its range's width while it draws.
    gui->setGraphHistoryDelta(42.5);
    gui->setGlobalXValue(123.25);
    gui->setColorLayout(LIGHT);
    gui->toggleAdvancedMode();
    gui->enableRawData();
    gui->enableTooltips();
    gui->enableGraphDots();
    gui->disableDownsample();
    gui->setDownsampleFactor(4);
    gui->limitFramerate();
    gui->setIsLiveModeEnabled(false);
    gui->disableCriticalLimits();
    gui->enableAutosaving();
    gui->setGraphsLinked(false);
    gui->togglePopups();
    gui->disableXYGraphDots();
    gui->disableRedDotOnXYGraph();
    gui->setNormalizeGraphs(true);
    gui->setShowZeroNormalized(true);
    gui->setColorsInversionEnabled(true);
    gui->setPreventDocking(true);
    gui->enableLapMode();

    ASSERT_TRUE(gui->workspaceSave("w"));
    EXPECT_EQ(gui->getWorkspaces(), std::vector<std::string>{"w"});
    EXPECT_NE(read("workspace/w/imgui.ini").find("[Window][Bar Graph##0]"), std::string::npos);
    const std::string text = read("workspace/w/config.json");
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), 1u) << "pretty printed";
    EXPECT_FALSE(fs::exists("workspace/w/config.json.tmp"));

    // A user adds settings of a panel type this build only keeps, and a key no build knows.
    json edited = json::parse(text);
    edited["barGraph"]["0"]["signals"] = {"a", "b"};
    edited["barGraph"]["0"]["signalScaleFactor"] = 2.5;
    edited["barGraph"]["0"]["future"] = {{"x", 1}};
    edited["tabbedPage"]["2"]["tabs"] = json::array({{{"name", "P"}, {"id", 99}}});
    write("workspace/w/config.json", edited.dump(4) + "\n");
    LineGraphWidget::setGlobalXAxisLimit({0, 1});

    // Everything is put back to defaults, the window moved, and the workspace loaded.
    gui->setColorLayout(DARK);
    gui->setGraphHistoryDelta(10);
    gui->setDownsampleFactor(1);
    gui->setIsLiveModeEnabled(true);
    ImGui::SetWindowPos("Bar Graph##0", ImVec2(10, 10));
    load("w\n");
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "w");
    EXPECT_EQ(keysOfPanels(), (std::vector<std::string>{"tabbedPage:2", "lineGraph:1", "lineGraph:3", "barGraph:0"}))
        << "by type in restoring order, then by key";
    EXPECT_EQ(gui->getWidgetIndex(), 8u) << "stored 4, plus one per panel made";
    EXPECT_EQ(gui->getGraphHistoryDelta(), 42.5);
    EXPECT_EQ(gui->getGlobalXValue(), 123.25);
    EXPECT_EQ(gui->getColorLayout(), LIGHT);
    EXPECT_EQ(gui->getDownsampleFactor(), 4);
    EXPECT_FALSE(gui->isLiveModeEnabled());
    EXPECT_TRUE(gui->isLapMode());
    EXPECT_TRUE(gui->getWidgets()[3]->getIsLinked());
    auto* restored = dynamic_cast<LineGraphWidget*>(gui->getWidgets()[1]);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->getSignals(), (std::set<std::string>{"rpm", "speed"}));
    EXPECT_EQ(restored->getSignalsAxis().at("rpm").at("RealTime"), 4);
    EXPECT_EQ(restored->getAxesFlags().at(5), 7);
    EXPECT_TRUE(restored->getIsLinked());
    const auto stored = edited["lineGraph"]["globalXAxisLimit"];
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), (std::pair<double, double>{stored[0], stored[1]}));

    // The next save writes what was loaded; only the counter has moved on.
    ASSERT_TRUE(gui->workspaceSave("w"));
    json again = config("w");
    EXPECT_EQ(again["kelmGUI"]["widgetIndex"], 8);
    again["kelmGUI"]["widgetIndex"] = 4;
    // The bar graph is a real panel now: it writes its own keys and no longer carries unknown ones along.
    edited["barGraph"]["0"].erase("future");
    EXPECT_EQ(again, edited);

    // The layout came back with the workspace.
    ASSERT_TRUE(turn());
    ImGuiWindow* w = ImGui::FindWindowByName("Bar Graph##0");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 300);
    EXPECT_EQ(w->Pos.y, 200);
}

TEST_F(Workspace, DefaultIsNeverWrittenAndNamesThatAreNoFolderAreRefused)
{
    start();
    fs::remove_all("workspace");
    make("barGraph");
    EXPECT_FALSE(gui->workspaceSave("Default"));
    EXPECT_EQ(gui->getWorkspaceError(), "");
    EXPECT_FALSE(fs::exists("workspace"));

    testing::internal::CaptureStderr();
    for (const char* bad : {"", ".", "..", "a/b", "../escape"}) {
        EXPECT_FALSE(gui->workspaceSave(bad)) << bad;
        EXPECT_NE(gui->getWorkspaceError().find("not saved"), std::string::npos) << bad;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists("workspace"));
    EXPECT_FALSE(fs::exists("escape"));

    EXPECT_TRUE(gui->workspaceSave("default")) << "only \"Default\" exactly stands for no workspace";
    EXPECT_TRUE(fs::exists("workspace/default/config.json"));
    // A hand-made folder is listed, a file is not.
    fs::create_directory("workspace/handmade");
    write("workspace/notes.txt", "x");
    EXPECT_TRUE(gui->workspaceSave("default"));
    auto names = gui->getWorkspaces();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"default", "handmade"}));
}

TEST_F(Workspace, AFailedSaveIsReportedAndKeepsTheOldFiles)
{
    start();
    make("barGraph");
    ASSERT_TRUE(gui->workspaceSave("w"));
    const std::string oldConfig = read("workspace/w/config.json");
    const std::string oldLayout = read("workspace/w/imgui.ini");
    make("lineGraph");

    testing::internal::CaptureStderr();
    // Something in the way of the temporary file: the write fails before the old file is touched.
    fs::create_directory("workspace/w/config.json.tmp");
    EXPECT_FALSE(gui->workspaceSave("w"));
    EXPECT_NE(gui->getWorkspaceError().find("config.json"), std::string::npos);
    EXPECT_EQ(read("workspace/w/config.json"), oldConfig);
    EXPECT_EQ(read("workspace/w/imgui.ini"), oldLayout);
    fs::remove("workspace/w/config.json.tmp");

    // A plain file where the workspace's folder should be.
    write("workspace/f", "x");
    EXPECT_FALSE(gui->workspaceSave("f"));
    EXPECT_NE(gui->getWorkspaceError().find("./workspace/f"), std::string::npos);
    EXPECT_EQ(read("workspace/f"), "x");

    // A plain file where "./workspace" should be.
    fs::remove_all("workspace");
    write("workspace", "x");
    EXPECT_FALSE(gui->workspaceSave("w"));
    EXPECT_NE(gui->getWorkspaceError().find("./workspace"), std::string::npos);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Workspace \"w\" not saved"), std::string::npos) << err;
    EXPECT_NE(err.find("Workspace \"f\" not saved"), std::string::npos) << err;
}

TEST_F(Workspace, TextThatIsNotUtf8IsReplacedNotThrownOver)
{
    start();
    auto* p = new TextViewWidget(nullptr, gui.get());
    p->addSignal("Temp\xE9rature"); // a Windows-1252 DBC name
    gui->addWidget(p, BACK);
    ASSERT_TRUE(gui->workspaceSave("w"));
    EXPECT_EQ(config("w")["textView"]["0"]["signals"][0], "Temp\xEF\xBF\xBDrature");
}

TEST_F(Workspace, DamagedWorkspacesLoadWhatTheyCanAndNeverCrash)
{
    start();
    fs::create_directories("workspace/w");
    struct Case {
        const char* what;
        std::string config;  // written to workspace/w/config.json unless empty
        std::string lastCfg; // written to ./last_cfg.ini
        std::string name;    // expected workspace name
        std::vector<std::string> panels;
        const char* stderrHas; // a text the error output must hold; null for none expected
        std::function<void(KelmGUI&)> check;
    };
    // Nested 10,000 levels deep: copying or echoing such a value would overflow the stack.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const std::vector<Case> cases = {
        {"an option nested 10,000 levels deep",
         R"({"kelmGUI": {"advancedMode": )" + deep + "}}",
         "w",
         "Default",
         {},
         "Workspace \"w\" could not be loaded: the document is nested more than 128 levels deep",
         nullptr},
        {"an unknown panel's settings nested 10,000 levels deep",
         R"({"someFuturePanel": {"1": )" + deep + "}}",
         "w",
         "Default",
         {},
         "nested more than 128 levels deep",
         nullptr},
        {"not JSON", "{\"barGraph\": {\"1\": {}", "w\n", "Default", {}, "is not valid JSON", nullptr},
        {"bytes that are not UTF-8",
         "{\"barGraph\": {\"1\": {\"signals\": [\"\xE9\"]}}}",
         "w",
         "Default",
         {},
         "is not valid JSON",
         nullptr},
        {"a root that is no object", "[{\"barGraph\": {}}]", "w", "w", {}, "not a JSON object", nullptr},
        {"a kelmGUI section that is no object",
         R"({"kelmGUI": 5, "barGraph": {"3": {"widgetID": 3}}})",
         "w",
         "w",
         {"barGraph:3"},
         nullptr,
         [](KelmGUI& g) { EXPECT_EQ(g.getDownsampleFactor(), 1); }},
        {"member keys: not a number, beyond int (a panel under a new id), number with text",
         R"({"barGraph": {"abc": {}, "99999999999": {}, " 7x": {"widgetID": 7}, "-2": {"widgetID": -2}}})",
         "w",
         "w",
         {"barGraph:7", "barGraph:-2", "barGraph:*"},
         "panels stored under ids outside -2147483648 .. 2147483647 are saved under new ids: barGraph 1.\n",
         nullptr},
        {"keys in text order, a member without widgetID keeps its counter id",
         R"({"kelmGUI": {"widgetIndex": 20}, "barGraph": {"9": {"widgetID": 9}, "10": {}}})",
         "w",
         "w",
         {"barGraph:20", "barGraph:9"},
         nullptr,
         nullptr},
        {"an id and a counter beyond int: the panel keeps the counter's id, the counter stays within int",
         R"({"kelmGUI": {"widgetIndex": 1e30},
             "barGraph": {"1": {"widgetID": 1e20}, "2": {"widgetID": 2147483647}, "3": {"widgetID": 50}}})",
         "w",
         "w",
         {"barGraph:*", "barGraph:2147483647", "barGraph:50"},
         "widgetIndex 1e+30 lies outside 0 .. 2147483647; new panels take ids the workspace does not hold.\n"
         "Workspace ./workspace/w/config.json: panels stored under ids outside -2147483648 .. 2147483647 are saved "
         "under new ids: barGraph 1.\n",
         [](KelmGUI& g) {
             EXPECT_LT(g.getWidgetIndex(), 2147483647u);
             EXPECT_NE(g.getWidgetIndex(), 50u);
         }},
        {"stored counter below restored ids",
         R"({"kelmGUI": {"widgetIndex": 0}, "focus": {"0": {"widgetID": 50}}})",
         "w",
         "w",
         {"focus:50"},
         nullptr,
         [](KelmGUI& g) { EXPECT_EQ(g.getWidgetIndex(), 51u); }},
        {"a type key holding an array",
         R"({"fault": [{"widgetID": 4}, {"widgetID": 5}]})",
         "w",
         "w",
         {"fault:4", "fault:5"},
         nullptr,
         nullptr},
        {"a type key holding a string, the mini-game",
         R"({"fault": "x", "batterySweeper": {"1": {}}})",
         "w",
         "w",
         {},
         nullptr,
         nullptr},
        {"a short shared X range",
         R"({"lineGraph": {"globalXAxisLimit": [1], "1": {"widgetID": 1}}})",
         "w",
         "w",
         {"lineGraph:1"},
         nullptr,
         nullptr},
        {"option types",
         R"({"kelmGUI": {"advancedMode": "yes", "colorsLayout": true, "downsampleFactor": 3}})",
         "w",
         "w",
         {},
         "Type error for attribute 'colorsLayout': [json.exception.type_error.302] type must be number, but is "
         "boolean\nType error for attribute 'advancedMode': [json.exception.type_error.302] type must be boolean, "
         "but is string. JSON Value received: \"yes\"\n",
         [](KelmGUI& g) {
             EXPECT_FALSE(g.isAdvancedMode());
             EXPECT_EQ(g.getColorLayout(), DARK);
             EXPECT_EQ(g.getDownsampleFactor(), 3);
         }},
        {"no config.json", "", "w", "w", {}, nullptr, nullptr},
        {"a last_cfg.ini with a CR LF line end", R"({"focus": {"0": {}}})", "w\r\n", "Default", {}, nullptr, nullptr},
        {"a last_cfg.ini naming no folder", R"({"focus": {"0": {}}})", "gone", "Default", {}, nullptr, nullptr},
        {"an empty last_cfg.ini", R"({"focus": {"0": {}}})", "", "Default", {}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gui->setDownsampleFactor(1);
        gui->setColorLayout(DARK);
        fs::remove("workspace/w/config.json");
        if (!c.config.empty())
            write("workspace/w/config.json", c.config);
        add(); // a panel open before the load
        testing::internal::CaptureStderr();
        load(c.lastCfg);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(gui->getCurrentWorkspaceName(), c.name);
        // "type:*" stands for a panel of that type whose id is the counter's at the time.
        const auto keys = keysOfPanels();
        ASSERT_EQ(keys.size(), c.panels.size());
        for (size_t i = 0; i < keys.size(); ++i)
            if (c.panels[i].ends_with(":*"))
                EXPECT_TRUE(keys[i].starts_with(c.panels[i].substr(0, c.panels[i].size() - 1))) << keys[i];
            else
                EXPECT_EQ(keys[i], c.panels[i]);
        if (c.stderrHas)
            EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        if (c.check)
            c.check(*gui);
        EXPECT_EQ(gui->getWorkspaces(), std::vector<std::string>{"w"});
    }
}

// A workspace of thousands of panels opened them all, and one holding 200,000 empty objects (600 KB) kept the
// interface parsing for tens of seconds at every start. The objects are read in one pass, and the panels past the
// bound are not opened, said in the window and on standard error. They used to be lost by the next save (an
// autosave at that): every save, under any name, now writes them back as they were read.
TEST_F(Workspace, ALargeWorkspaceOpensAtMostItsBoundOfPanelsAndKeepsTheRest)
{
    start();
    fs::create_directories("workspace/w");
    json doc;
    for (int i = 0; i < 5000; ++i)
        doc["barGraph"][std::to_string(i)] = {{"widgetID", i}};
    std::string text = doc.dump();
    text.pop_back(); // the closing brace: a text view whose settings hold 200,000 empty objects follows
    text += R"(,"textView": {"1": {"unknown": [)";
    for (int i = 0; i < 200000; ++i)
        text += i ? ",{}" : "{}";
    text += "]}}}";
    write("workspace/w/config.json", text);
    testing::internal::CaptureStderr();
    load("w");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "w");
    const auto keys = keysOfPanels();
    ASSERT_EQ(keys.size(), KelmGUI::kMaxWorkspacePanels);
    EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("barGraph:"); }));
    const std::string notice = "Workspace ./workspace/w/config.json: 4745 panels not opened (barGraph 4744, "
                               "textView 1); a workspace opens at most " +
                               std::to_string(KelmGUI::kMaxWorkspacePanels) + ". They are kept in the workspace file.";
    EXPECT_EQ(err, notice + "\n");
    EXPECT_EQ(gui->getLoadNotices(), std::vector<std::string>{notice});
    turn();
    const ImGuiWindow* popup = ImGui::FindWindowByName("Load Notice");
    EXPECT_TRUE(popup && popup->Active) << "the notice is shown in the window";
    EXPECT_GE(gui->getWidgetIndex(), 5000u) << "a new panel takes no id of a panel left out";

    ASSERT_TRUE(gui->workspaceSave("other"));
    const json stored = json::parse(text);
    const json saved = json::parse(std::ifstream("workspace/other/config.json"));
    ASSERT_EQ(saved["barGraph"].size(), stored["barGraph"].size());
    size_t asRead = 0;
    for (const auto& [key, value] : stored["barGraph"].items()) {
        ASSERT_TRUE(saved["barGraph"].contains(key)) << key;
        asRead += saved["barGraph"][key] == value;
    }
    EXPECT_EQ(asRead, 4744u) << "the panels left out, unchanged; the open ones saved as they are now";
    EXPECT_EQ(saved["textView"]["1"], stored["textView"]["1"]);

    // A workspace within the bound opens whole and says nothing; what the last one left out goes with it.
    write("workspace/w/config.json", R"({"barGraph": {"1": {}}, "textView": {"2": {"widgetID": 2}}})");
    testing::internal::CaptureStderr();
    load("w");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(keysOfPanels().size(), 2u);
    EXPECT_TRUE(gui->getLoadNotices().empty());
    ASSERT_TRUE(gui->workspaceSave("w"));
    EXPECT_EQ(json::parse(std::ifstream("workspace/w/config.json"))["barGraph"].size(), 1u);
}

// Hand-edited workspaces whose panels share ids or hold ids at the ends of the int range: a page opened under the
// key of a page left out, a page left out under the id of an opened one, lists of pages that all store one id,
// and counters and ids at or past the int limits. Each stored page carries a name of its own (a fault or a
// signal), so a lost page shows as a lost name. Autosave used to drop such pages: the one whose key an opened page
// took, all but one of a list's left-out pages, pages saved under keys past the int range (which the next load
// passed over), and stored pages that new panels took the ids of once the counter had wrapped.
TEST_F(Workspace, PanelsPastTheBoundThatShareIdsAreAllKeptThroughAutosaveAndReload)
{
    start();
    gui->enableAutosaving();
    fs::create_directories("workspace/w");
    auto page = [](const std::string& name, int id) {
        return json{{"widgetID", id}, {"isLinked", false}, {"enabledFaults", {name}}};
    };
    json sharedKeys;
    for (int i = 0; i < 300; ++i)
        sharedKeys["fault"][std::to_string(i)] = page("page " + std::to_string(i), i);
    // Keys open in text order ("0", "1", "10", "100", ...): "4" and "5" open, "98" and "99" are past the bound.
    sharedKeys["fault"]["5"]["widgetID"] = 99;
    sharedKeys["fault"]["98"]["widgetID"] = 4;
    json oneId;
    for (int i = 0; i < 250; ++i)
        oneId["barGraph"][std::to_string(i)] = {{"widgetID", i}, {"signals", {"signal " + std::to_string(i)}}};
    oneId["fault"] = json::array();
    for (int i = 0; i < 50; ++i) // six open, two of them under one id; the 44 left out all store 400
        oneId["fault"].push_back(page("list page " + std::to_string(i), i < 6 ? 300 + i / 2 : 400));
    json topId;
    topId["fault"] = json::array();
    for (int i = 0; i < 300; ++i)
        topId["fault"].push_back(page("page " + std::to_string(i), INT_MAX));
    json twiceEach = {{"kelmGUI", {{"widgetIndex", 3000000000u}}}};
    twiceEach["fault"] = json::array();
    for (int i = 0; i < 300; ++i)
        twiceEach["fault"].push_back(page("page " + std::to_string(i), i % 150));
    json limits;
    for (const int id : {INT_MAX, INT_MIN, INT_MIN + 1})
        limits["fault"][std::to_string(id)] = page("page " + std::to_string(id), id);
    json indexPastTheTop = {{"kelmGUI", {{"widgetIndex", 4294967303u}}}};
    for (const int id : {9, 10})
        indexPastTheTop["fault"][std::to_string(id)] = page("page " + std::to_string(id), id);
    json indexAtTheTop = {{"kelmGUI", {{"widgetIndex", INT_MAX}}}};
    for (const int id : {0, 1})
        indexAtTheTop["fault"][std::to_string(id)] = page("page " + std::to_string(id), id);
    // As an earlier version saved a list of pages storing INT_MAX: keys, and the opened pages' ids, past int.
    json pastInt;
    for (long long k = 2147483600; k < 2147483900; ++k)
        pastInt["fault"][std::to_string(k)] = {
            {"widgetID", k}, {"isLinked", false}, {"enabledFaults", {std::to_string(k)}}};

    // Every name each panel entry of a saved document carries, with the panels' keys and stored ids.
    struct Stored {
        std::multiset<std::string> names;
        std::set<long long> ids;
        size_t panels = 0;
        size_t keysPastInt = 0; // keys a load cannot read as a panel's
    };
    auto storedIn = [](const json& doc) {
        Stored s;
        for (const auto& [typeKey, section] : doc.items()) {
            if (typeKey == "kelmGUI" || typeKey == "menu" || !section.is_structured())
                continue;
            size_t i = 0;
            for (const auto& [key, entry] : section.items()) {
                if (section.is_object() && key == "globalXAxisLimit")
                    continue;
                ++s.panels;
                const long long id = section.is_object() ? std::stoll(key) : static_cast<long long>(i++);
                s.keysPastInt += id < INT_MIN || id > INT_MAX;
                s.ids.insert(id);
                if (entry.contains("widgetID"))
                    s.ids.insert(entry["widgetID"].get<long long>());
                for (const char* field : {"enabledFaults", "signals"})
                    if (entry.contains(field))
                        for (const auto& name : entry[field])
                            s.names.insert(name.get<std::string>());
            }
        }
        return s;
    };

    const std::string notice = "Workspace ./workspace/w/config.json: ";
    const struct {
        const char* what;
        json stored;
        std::string notice; // what the first load says of ids outside the int range; empty for nothing
    } files[] = {
        // First, while the counter is still small: its own passing of the int range is what wrapped it.
        {"pages at both ends of int", limits, ""},
        {"the counter past 2^32, pages 9 and 10", indexPastTheTop, notice + "widgetIndex 4294967303 lies outside"},
        {"the counter at the top of int, pages 0 and 1", indexAtTheTop, ""},
        {"pages sharing ids across the bound", sharedKeys, ""},
        {"a list of pages that all store one id", oneId, ""},
        {"a list of pages that all store INT_MAX", topId, ""},
        {"ids 0-149 each stored twice, the counter past int", twiceEach,
         notice + "widgetIndex 3000000000 lies outside 0 .. 2147483647; new panels take ids the workspace does not "
                  "hold."},
        {"keys and ids past int, as an earlier version saved them", pastInt,
         notice + "panels stored under ids outside -2147483648 .. 2147483647 are saved under new ids: fault 252."},
    };
    for (const auto& [what, stored, idNotice] : files) {
        SCOPED_TRACE(what);
        const Stored asWritten = storedIn(stored);
        ASSERT_EQ(asWritten.names.size(), asWritten.panels);
        const size_t opens = std::min(asWritten.panels, KelmGUI::kMaxWorkspacePanels);
        write("workspace/w/config.json", stored.dump());
        testing::internal::CaptureStderr();
        json read = stored;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "as written" : "as autosaved");
            load("w");
            ASSERT_EQ(gui->getWidgets().size(), opens);
            const auto& notices = gui->getLoadNotices();
            const auto saysOfIds = std::find_if(notices.begin(), notices.end(), [](const std::string& n) {
                return n.find(" lies outside ") != std::string::npos || n.find(" ids outside ") != std::string::npos;
            });
            if (round == 0 && !idNotice.empty())
                EXPECT_TRUE(saysOfIds != notices.end() && saysOfIds->starts_with(idNotice))
                    << (saysOfIds == notices.end() ? "nothing said" : *saysOfIds);
            else
                EXPECT_TRUE(saysOfIds == notices.end()) << *saysOfIds;
            // Every opened panel has an id of its own within its type: two would be one window and one entry.
            std::set<std::string> keys;
            std::set<std::string> opened;
            for (Widget* w : gui->getWidgets()) {
                const std::string k = w->getName() + ":" + std::to_string(w->getWidgetID());
                EXPECT_TRUE(keys.insert(k).second) << "two open panels are " << k;
                if (auto* f = dynamic_cast<FaultWidget*>(w))
                    opened.insert(f->getStoredFaults().at(0));
            }
            gui->autoSave();
            const json saved = config("w");
            const Stored kept = storedIn(saved);
            EXPECT_EQ(kept.panels, asWritten.panels);
            EXPECT_EQ(kept.keysPastInt, 0u) << "saved under keys the next load passes over";
            std::vector<std::string> lost;
            std::set_difference(asWritten.names.begin(), asWritten.names.end(), kept.names.begin(), kept.names.end(),
                                std::back_inserter(lost));
            EXPECT_TRUE(lost.empty()) << lost.size() << " names lost, the first " << lost.front();
            EXPECT_EQ(kept.names.size(), asWritten.names.size());
            // The pages left out are written back as they were read (an id past int replaced).
            auto asItWas = [](json was, json now) {
                if (was["widgetID"].get<long long>() > INT_MAX) {
                    was.erase("widgetID");
                    now.erase("widgetID");
                }
                return was == now;
            };
            size_t asRead = 0;
            for (const auto& [key, entry] : saved["fault"].items())
                if (!opened.count(entry["enabledFaults"][0].get<std::string>()))
                    for (const auto& was : read["fault"])
                        asRead += asItWas(was, entry);
            EXPECT_EQ(asRead, asWritten.panels - opens);
            EXPECT_LE(saved["kelmGUI"]["widgetIndex"].get<uint64_t>(), uint64_t{INT_MAX});
            // Panels added now take ids that no stored entry has, as key or as stored id, within 0 .. INT_MAX.
            for (int added = 0; added < 2; ++added) {
                const int id = make("fault")->getWidgetID();
                EXPECT_GE(id, 0);
                EXPECT_EQ(kept.ids.count(id), 0u) << id;
                EXPECT_TRUE(keys.insert("fault:" + std::to_string(id)).second) << id;
            }
            read = saved;
        }
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(Workspace, APlainFileInPlaceOfTheWorkspaceFolderGivesAnEmptyListAndDefault)
{
    start();
    fs::remove_all("workspace");
    write("workspace", "x");
    write("last_cfg.ini", "w");
    add();
    testing::internal::CaptureStderr();
    gui->workspaceLoad();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(gui->getWorkspaces().empty());
    EXPECT_EQ(gui->getCurrentWorkspaceName(), "Default");
    EXPECT_TRUE(gui->getWidgets().empty());
    EXPECT_NE(err.find("./workspace"), std::string::npos) << err;
    EXPECT_FALSE(gui->getWorkspaceError().empty());
}
