// CPU time of one headless shell frame holding one service page over a large store: the value table with 5,000
// signals and 2 loaded recordings, the expression manager with 5,000 signals (its three sections open), and the
// CAN frame monitor with 2,000 arrived messages, every one expanded. The empty shell and the shell over the store
// without a page are the baselines the pages add to. The store comes from a generated DBC file (2,000 messages,
// 5,000 signals) in a temporary folder.
#include "CanDebuggerWidget.h"
#include "CurrentDataWidget.h"
#include "CustomDataWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "PacketHeader.h"
#include "ShellBench.h"
#include "SimpleDataSignal.h"

#include <benchmark/benchmark.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 2000;
constexpr int kSignals = 5000; // two per message, a third on the first 1,000

std::string signalName(int message, int k) { return "M" + std::to_string(message) + "_S" + std::to_string(k); }
int signalsOf(int message) { return message <= kSignals - 2 * kMessages ? 3 : 2; }

struct Store {
    BenchFolder folder{"pages"};
    std::vector<std::string> recordings;
    Store()
    {
        fs::create_directories(folder.dbc());
        std::ofstream dbc(folder.dbc() / "CAN0_bench.dbc");
        dbc << "VERSION \"\"\n\nBU_: ECU\n\n";
        for (int m = 1; m <= kMessages; ++m) {
            dbc << "BO_ " << m << " Message_" << m << ": 8 ECU\n";
            for (int k = 0; k < signalsOf(m); ++k)
                dbc << " SG_ " << signalName(m, k) << " : " << 16 * k << "|16@1+ (0.1,0) [0|6553] \"V\" ECU\n";
            dbc << "\n";
        }
        for (int m = 1; m <= kMessages; ++m)
            dbc << "CM_ BO_ " << m << " \"1 Hz\";\n";
        dbc.close();
        // Two recordings holding every signal, 20 rows each.
        for (const char* name : {"run_a.csv", "run_b.csv"}) {
            const fs::path path = folder.path / name;
            std::ofstream csv(path);
            csv << "Timestamp";
            for (int m = 1; m <= kMessages; ++m)
                for (int k = 0; k < signalsOf(m); ++k)
                    csv << "," << signalName(m, k);
            csv << "\n";
            for (int row = 0; row < 20; ++row) {
                csv << row * 0.1;
                for (int i = 0; i < kSignals; ++i)
                    csv << "," << (row + i) % 100;
                csv << "\n";
            }
            recordings.push_back(path.string());
        }
    }
};

Store& store()
{
    static Store s;
    return s;
}

struct Shell {
    std::unique_ptr<KelmGUI> gui;
    KelmController* controller;
    explicit Shell(bool withController = true)
    {
        controller = withController ? benchController(store().folder) : nullptr;
        gui = headlessShell(controller);
        gui->setIsLiveModeEnabled(false);
        gui->setGlobalXValue(1.0);
    }
    template <typename T>
    T* add()
    {
        auto* panel = new T(controller, gui.get());
        gui->addWidget(panel, BACK);
        return panel;
    }
    void frame(Widget* panel)
    {
        if (panel)
            if (ImGuiWindow* w = ImGui::FindWindowByName(panel->getWindowLabel().c_str())) {
                ImGui::SetWindowPos(w, ImVec2(0, 40), ImGuiCond_Always);
                ImGui::SetWindowSize(w, ImVec2(1280, 900), ImGuiCond_Always);
            }
        gui->headlessTurn();
    }
    void run(benchmark::State& state, Widget* panel)
    {
        for (int i = 0; i < 3; ++i)
            frame(panel);
        for (auto _ : state)
            frame(panel);
    }
};

void EmptyShell(benchmark::State& state)
{
    Shell shell(false);
    shell.run(state, nullptr);
}

// The shell over the same store without a page: what every frame costs before a page draws.
void ShellWithStore(benchmark::State& state)
{
    Shell shell;
    shell.run(state, nullptr);
}

void ValueTable(benchmark::State& state)
{
    Shell shell;
    for (const std::string& r : store().recordings)
        shell.controller->loadAcquisition(r);
    if (shell.controller->getLoadedAcquisitions().size() != 2 ||
        shell.controller->getSimpleDataSignals().size() < static_cast<size_t>(kSignals)) {
        state.SkipWithError("store not as expected");
        return;
    }
    auto* page = shell.add<CurrentDataWidget>();
    shell.run(state, page);
    state.counters["rows"] = static_cast<double>(page->getRows().size() * 3);
}

void ExpressionManager(benchmark::State& state)
{
    Shell shell;
    auto* page = shell.add<CustomDataWidget>();
    shell.frame(page);
    shell.frame(page);
    ImGuiWindow* w = ImGui::FindWindowByName(page->getWindowLabel().c_str());
    for (const char* header : {"Custom Data", "Custom Popup", "Popup Selection"})
        w->StateStorage.SetInt(ImHashStr(header, 0, w->ID), 1);
    shell.run(state, page);
    state.counters["signals"] = static_cast<double>(shell.controller->getSimpleDataSignals().size());
}

void FrameMonitor(benchmark::State& state)
{
    Shell shell;
    for (int m = 1; m <= kMessages; ++m) {
        std::vector<uint8_t> record(16, 0);
        PacketHeader{0, 8, static_cast<uint16_t>(m), static_cast<uint32_t>(m)}.toBytes(record.data());
        record[8] = static_cast<uint8_t>(m);
        shell.controller->getDataManager()->unpackData(SimpleDataSignal::LIVE, record);
    }
    auto* page = shell.add<CanDebuggerWidget>();
    shell.frame(page);
    shell.frame(page);
    // Every message expanded: its tree node's open state, in the scope of its bus and identifier.
    ImGuiWindow* w = ImGui::FindWindowByName(page->getWindowLabel().c_str());
    const ImGuiID table = ImHashStr(page->tableId().c_str(), 0, w->ID);
    for (int m = 1; m <= kMessages; ++m) {
        const int key = m; // bus 0
        const ImGuiID scope = ImHashData(&key, sizeof key, table);
        w->StateStorage.SetInt(ImHashStr(("Message_" + std::to_string(m)).c_str(), 0, scope), 1);
    }
    shell.run(state, page);
    state.counters["rows"] = static_cast<double>(page->getRows().size());
}

} // namespace

BENCHMARK(EmptyShell)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShellWithStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(ValueTable)->Unit(benchmark::kMicrosecond);
BENCHMARK(ExpressionManager)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameMonitor)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
