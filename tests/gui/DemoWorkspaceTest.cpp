// The "Demo" workspace of resources/demo, as the demo start installs it: loaded by the program's own loader
// with the repository's DBC files, it gives back every panel docked, the socket input and the CSV recorder,
// names only signals the sample car has, and saves again to the same panels and settings.
#include "DataShell.h" // first: it turns on Dear ImGui's vector operators

#include "HandlerType.h"
#include "Menu.h"
#include "Widget.h"

#include <dock/Dock.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

json readJson(const fs::path& path)
{
    std::ifstream in(path);
    return json::parse(in);
}

} // namespace

class DemoWorkspace : public DataShell {};

TEST_F(DemoWorkspace, LoadsWholeWithEveryPanelDockedAndTheLiveInput)
{
    const fs::path demo = fs::path(KELM_SOURCE_DIR) / "resources" / "demo";
    fs::create_directories("workspace/Demo");
    for (const char* file : {"config.json", "imgui.ini"})
        fs::copy_file(demo / file, fs::path("workspace/Demo") / file);
    std::ofstream("last_cfg.ini") << "Demo";

    start();
    gui->workspaceLoad();
    frames(4);
    EXPECT_EQ(gui->getWorkspaceName(), "Demo");
    EXPECT_EQ(gui->getWorkspaceError(), "");

    std::multiset<std::string> kinds;
    for (Widget* w : gui->getWidgets()) {
        kinds.insert(w->getName());
        // A tab behind another one has a window that is not drawn this frame, but docked all the same.
        const ImGuiWindow* window = ImGui::FindWindowByName(w->getWindowLabel().c_str());
        ASSERT_NE(window, nullptr) << w->getWindowLabel();
        EXPECT_TRUE(Dock::DockIsActive(window)) << w->getWindowLabel() << " floats";
    }
    EXPECT_EQ(kinds,
              (std::multiset<std::string>{"dataSource",  "lineGraph",     "lineGraph",   "lineGraph", "gPlot",
                                          "barGraph",    "textView",      "dashboard",   "vehicle",   "torque",
                                          "pedals",      "steeringAngle", "sdc",         "fault",     "bitmap",
                                          "currentData", "canDebugger",   "batteryPage", "gitCommit", "lapTimes"}));

    // Live data from the simulated car on this machine, recorded as CSV, alarm lines drawn.
    EXPECT_EQ(gui->getMenu()->getCurrentHandlerMode(), "Socket");
    EXPECT_EQ(gui->getMenu()->getRemoteSocketServerIp(), "127.0.0.1");
    EXPECT_EQ(controller()->getConnectionManager()->getCurrentHandlerType(), SOCKET);
    EXPECT_TRUE(gui->getMenu()->isCsvLoggingEnabled());
    EXPECT_TRUE(gui->isCriticalLimitEnabled());

    // Every signal a panel names is one the sample car sends.
    const json doc = readJson(demo / "config.json");
    std::set<std::string> named;
    for (const auto& [id, graph] : doc["lineGraph"].items())
        for (const auto& pair : graph.is_object() ? graph["signalsAxis"] : json::array())
            named.insert(pair[0].get<std::string>());
    for (const char* key : {"barGraph", "textView"})
        for (const auto& [id, panel] : doc[key].items())
            for (const auto& s : panel["signals"])
                named.insert(s.get<std::string>());
    for (const auto& [id, page] : doc["fault"].items())
        for (const auto& s : page["enabledFaults"])
            named.insert(s.get<std::string>());
    for (const auto& [id, page] : doc["bitmap"].items())
        named.insert(page["selectedBitmap"].get<std::string>());
    EXPECT_GE(named.size(), 15u);
    for (const std::string& s : named)
        EXPECT_EQ(controller()->getSimpleDataSignals().count(s), 1u) << s << " is not a signal of ./dbc";

    // Saved again, the panels and the settings are what the file holds. The line graphs follow live time, so
    // their axis limits move on with the frames drawn before the save (more of them on a busy machine): their
    // width is what must stay, not where they stand.
    ASSERT_TRUE(gui->workspaceSave("Again"));
    json again = readJson("workspace/Again/config.json");
    json stored = doc;
    auto span = [](const json& limit) { return limit[1].get<double>() - limit[0].get<double>(); };
    for (json* d : {&again, &stored}) {
        auto& graphs = (*d)["lineGraph"];
        ASSERT_TRUE(graphs.contains("globalXAxisLimit"));
        EXPECT_NEAR(span(graphs["globalXAxisLimit"]), 30.0, 1e-3);
        graphs.erase("globalXAxisLimit");
        for (auto& [id, graph] : graphs.items()) {
            EXPECT_NEAR(span(graph["xAxisLimit"]), 30.0, 1e-3) << id;
            graph.erase("xAxisLimit");
            graph.erase("axesLimits");
        }
    }
    for (const char* key :
         {"lineGraph", "barGraph",    "textView",      "gPlot",       "dataSource", "menu",    "connectionManager",
          "dashboard", "vehicle",     "steeringAngle", "pedals",      "torque",     "sdc",     "fault",
          "bitmap",    "currentData", "canDebugger",   "batteryPage", "gitCommit",  "lapTimes"})
        EXPECT_EQ(again[key], stored[key]) << key;
}
