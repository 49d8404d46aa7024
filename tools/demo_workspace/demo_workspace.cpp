// demo_workspace DBC_FOLDER OUT_FOLDER: builds the "Demo" workspace with the real shell, headless, and
// writes its config.json and imgui.ini into OUT_FOLDER (resources/demo in the repository). The panels
// and their docked layout are made here, so the workspace is always in the format the program saves;
// a page that joins the demo is added below and the workspace made again.
//
// Layout: the data source list on the left; three line graphs in the middle (speed and pedals, the
// four motor currents, temperatures with their alarm lines); the g-g plot, a bar graph and a text
// view beside them; on the far right the car pages: the race dashboard, the vehicle overview, and the
// steering, pedals and torque views as tabs. Behind panels of the middle, as tabs: the shutdown circuit under
// the graphs, the fault page behind the text view and the bitmap of the fault word behind the bar graph; the value
// table behind the text view and the CAN frame monitor behind the bar graph, the battery page
// behind the g-g plot, and the firmware and lap tables behind the text view. The
// workspace takes live data from the socket input on 127.0.0.1 and records it as CSV.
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
        io.DisplaySize = ImVec2(1280, 800);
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
        const size_t firstTab = 12; // panels from here on are tabs behind the one that holds their place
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
        for (int i = 0; i < 3; ++i)
            gui.headlessTurn();

        Context& dc = *Current();
        Node* root = nullptr;
        for (auto& [id, node] : dc.nodes)
            if (node->isRoot() && node->isDockSpace())
                root = node.get();
        if (root == nullptr)
            return fail("the shell drew no dock space");
        // Columns: list | graphs | plots; the graphs in three rows, the plots in three. The graphs hold
        // the central node, so they take what the window gains or loses when it is resized.
        Node* list = SplitNode(dc, root, ImGuiAxis_X, 1, 0.17f);
        Node* middle = root->child[1];
        Node* right = SplitNode(dc, middle, ImGuiAxis_X, 0, 0.66f);
        Node* graphs = middle->child[0];
        Node* lower = SplitNode(dc, graphs, ImGuiAxis_Y, 0, 0.34f);
        Node* graph1 = graphs->child[0];
        Node* graph3 = SplitNode(dc, lower, ImGuiAxis_Y, 0, 0.5f);
        Node* graph2 = lower->child[0];
        Node* rightLower = SplitNode(dc, right, ImGuiAxis_Y, 0, 0.42f);
        Node* gg = right->child[0];
        Node* text = SplitNode(dc, rightLower, ImGuiAxis_Y, 0, 0.45f);
        Node* bars = rightLower->child[0];
        // The car pages: a column of their own on the far right, tall enough for the dashboard.
        Node* carPages = SplitNode(dc, root, ImGuiAxis_X, 0, 0.78f);
        Node* vehicle = SplitNode(dc, carPages, ImGuiAxis_Y, 0, 0.4f);
        Node* dashboard = carPages->child[0];
        Node* smallPages = SplitNode(dc, vehicle, ImGuiAxis_Y, 0, 0.58f);
        vehicle = carPages->child[1]->child[0];
        Node* places[] = {list,       graph1,     graph2, graph3, gg,   bars, text, dashboard, vehicle, smallPages,
                          smallPages, smallPages, graph3, text,   bars, text, bars, gg,        text,    text};
        for (size_t i = 0; i < panels.size(); ++i) {
            WindowRec* w = FindWindow(dc, ImHashStr(panels[i].widget->getWindowLabel().c_str()));
            if (w == nullptr)
                return fail("panel " + panels[i].widget->getWindowLabel() + " has no window");
            AddWindowToNode(dc, places[i], w, i < firstTab);
        }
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
