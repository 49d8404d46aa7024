// demo_workspace DBC_FOLDER OUT_FOLDER: builds the "Demo" workspace with the real shell, headless, and
// writes its config.json and imgui.ini into OUT_FOLDER (resources/demo in the repository). The panels
// and their docked layout are made here, so the workspace is always in the format the program saves;
// a page that joins the demo is added below and the workspace made again.
//
// Layout, made for a window of 1280x720 and grown alike on larger ones: on the left the data source list over
// the race dashboard; three line graphs above each other (speed and pedals, the four motor currents,
// temperatures with their alarm lines), with the fault page, the lap table and the text view as tabs behind
// them; on the right the g-g plot and the bar graph, with the torque, pedals and steering views as tabs
// behind it, over a wide row of the pages that need width: the vehicle overview, with the shutdown circuit,
// the bitmap of the fault word, the value table, the CAN frame monitor, the battery page and the firmware
// table as tabs.
// The workspace takes live data from the socket input on 127.0.0.1 and records it as CSV.
#include <dock/DockInternal.h> // first: it turns on Dear ImGui's vector operators

#include "KelmController.h"
#include "KelmGUI.h"
#include "Widget.h"
#include "WidgetFactory.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace Dock::detail;

namespace {

struct Panel {
    const char* type;
    std::vector<const char*> signals;
    Widget* widget = nullptr;
};

int fail(const std::string& why)
{
    std::fprintf(stderr, "demo_workspace: %s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: demo_workspace DBC_FOLDER OUT_FOLDER");
    const fs::path dbc = fs::absolute(argv[1]), out = fs::absolute(argv[2]);
    // Fonts, as the program finds them: the project's resources beside its dbc folder.
    const fs::path resources = dbc.parent_path() / "resources";
    const fs::path work = fs::temp_directory_path() / ("kelm_demo_workspace_" + std::to_string(getpid()));
    fs::create_directories(work);
    std::error_code ignored;
    fs::create_directory_symlink(resources, work / "resources", ignored);
    if (chdir(work.c_str()) != 0)
        return fail("cannot work in " + work.string());

    KelmController::Options options;
    options.dbcFolder = dbc.string();
    options.connections.scanUsbDevices = false;
    options.connections.fetchLapTimes = false;
    options.connections.checkLauncherUpdate = false;
    options.connections.useCanAdapter = false;
    options.connections.shareServerPort = "0";
    int status = 0;
    {
        KelmGUI gui(new KelmController(options));
        gui.createContexts();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        gui.setToReload(false);
        gui.setGraphHistoryDelta(30);
        gui.enableCriticalLimits();

        std::vector<Panel> panels = {
            {"dataSource", {}},
            {"lineGraph", {"VehicleSpeed", "perAPPS", "pBrakeF"}},
            {"lineGraph", {"M1_cMotorFL", "M2_cMotorFR", "M3_cMotorRL", "M4_cMotorRR"}},
            {"lineGraph", {"tMOT", "tIGBT", "tCELL"}},
            {"gPlot", {}},
            {"barGraph", {"M1_TMotor", "M2_TMotor", "M3_TMotor", "M4_TMotor"}},
            {"textView", {"VCU_TS_State", "ModeTargetFB", "perSOC", "vSumOfCells", "vMinCell", "tMaxCell", "pTRACT"}},
            {"dashboard", {}},
            {"vehicle", {}},
            {"torque", {}},
            {"pedals", {}},
            {"steeringAngle", {}},
            {"sdc", {}},
            {"fault", {}},
            {"bitmap", {}},
            {"currentData", {}},
            {"canDebugger", {}},
            {"batteryPage", {}},
            {"gitCommit", {}},
            {"lapTimes", {}},
        };
        const size_t firstTab = 12; // the shutdown circuit, then the fault and bitmap pages
        for (Panel& p : panels) {
            p.widget = createWidgetOfType(p.type, gui.getController(), &gui);
            if (p.widget == nullptr)
                return fail(std::string("no panel of type ") + p.type);
            for (const char* s : p.signals)
                p.widget->addSignal(s);
            gui.addWidget(p.widget, BACK);
        }
        for (const char* fault :
             {"bPumpOk", "bError_IMD", "bWarn_CellTemp", "bFanStall", "M1_bError", "M2_bError", "M3_bError",
              "M4_bError", "bInvFL_Ready", "bTSOffLEDStatus", "bAMSFaultLEDStatus", "bIMDFaultLEDStatus"})
            panels[firstTab + 1].widget->addEnabledFault(fault);
        panels[firstTab + 2].widget->setSelectedBitmap("VCU_FaultWord");
        // The whole shutdown circuit in the width of a laptop's screen.
        panels[firstTab].widget->setSDCScale(0.8f);
        panels[firstTab].widget->setSDCXSpacing(20.0f);
        for (int i = 0; i < 3; ++i)
            gui.headlessTurn();

        Context& dc = *Current();
        Node* root = nullptr;
        for (auto& [id, node] : dc.nodes)
            if (node->isRoot() && node->isDockSpace())
                root = node.get();
        if (root == nullptr)
            return fail("the shell drew no dock space");
        // Columns: the list over the dashboard (which wants a tall panel) | graphs | the rest; the graphs in three
        // rows; the rest in a row of the g-g plot and the small panels over a wide row of the pages that need
        // width.
        Node* left = SplitNode(dc, root, ImGuiAxis_X, 1, 0.225f);
        Node* rest = root->child[1];
        Node* list = SplitNode(dc, left, ImGuiAxis_Y, 1, 0.30f);
        Node* dashboard = left->child[1];
        Node* graphs = SplitNode(dc, rest, ImGuiAxis_X, 1, 0.333f);
        Node* right = rest->child[1];
        Node* graph1 = SplitNode(dc, graphs, ImGuiAxis_Y, 1, 0.333f);
        Node* lowerGraphs = graphs->child[1];
        Node* graph2 = SplitNode(dc, lowerGraphs, ImGuiAxis_Y, 1, 0.5f);
        Node* graph3 = lowerGraphs->child[1];
        Node* top = SplitNode(dc, right, ImGuiAxis_Y, 1, 0.39f);
        Node* wide = right->child[1];
        Node* gg = SplitNode(dc, top, ImGuiAxis_X, 1, 0.52f); // wide enough for the numbers beside the rings
        Node* smallPages = top->child[1];
        Node* places[] = {list,       graph1,     graph2, graph3, gg,   smallPages, graph3, dashboard, wide, smallPages,
                          smallPages, smallPages, wide,   graph2, wide, wide,       wide,   wide,      wide, graph2};
        std::vector<Node*> filled;
        for (size_t i = 0; i < panels.size(); ++i) {
            WindowRec* w = FindWindow(dc, ImHashStr(panels[i].widget->getWindowLabel().c_str()));
            if (w == nullptr)
                return fail("panel " + panels[i].widget->getWindowLabel() + " has no window");
            // The first panel of a node is its shown tab.
            const bool first = std::find(filled.begin(), filled.end(), places[i]) == filled.end();
            AddWindowToNode(dc, places[i], w, first);
            filled.push_back(places[i]);
        }
        // No central node: every node keeps its share when the window is resized, so the layout made here for a
        // laptop's screen grows alike on a larger one.
        for (auto& [id, node] : dc.nodes)
            node->localFlags &= ~Dock::ImGuiDockNodeFlags_CentralNode;
        for (int i = 0; i < 3; ++i)
            gui.headlessTurn();
        if (!gui.workspaceSave("Demo"))
            return fail("the workspace was not saved: " + gui.getWorkspaceError());
    }
    // What the menu restores: the socket input from this machine, the CSV recorder on, no sharing.
    std::ifstream in("workspace/Demo/config.json");
    json doc = json::parse(in);
    json& menu = doc["menu"];
    menu["currentHandlerMode"] = "Socket";
    menu["remoteSocketServerIp"] = "127.0.0.1";
    menu["csvLoggingEnabled"] = true;
    menu["dummyLogEnabled"] = false;
    menu["socketServerEnabled"] = false;
    menu["proxyShareEnabled"] = false;
    menu["isAutosaving"] = false;
    doc["kelmGUI"]["isAutosaving"] = false;
    fs::create_directories(out);
    std::ofstream(out / "config.json") << doc.dump(4) << "\n";
    fs::copy_file("workspace/Demo/imgui.ini", out / "imgui.ini", fs::copy_options::overwrite_existing);
    if (chdir("/") != 0)
        status = 1;
    fs::remove_all(work, ignored);
    std::printf("demo workspace written to %s\n", out.c_str());
    return status;
}
