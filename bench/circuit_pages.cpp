// CPU time of one headless shell frame with a shutdown-circuit page of 40 nodes (every other one with a
// voltage) and a fault page of 300 one-bit faults, read from a DBC written for the purpose whose buffers hold
// 20,000 points per signal. Each frame is NewFrame, the shell's drawing and Render, with the program's fonts.
//   BM_ShellWithoutPages          the same shell and store without the pages: the baseline
//   BM_CircuitAndFaultPages       both pages at the live cursor (the latest samples)
//   BM_CircuitAndFaultPagesInHistory  live off, the cursor in the middle of the buffers (a search per value)
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "FaultWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "SDCWidget.h"
#include "SimpleDataSignal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kNodes = 40;
constexpr int kFaults = 300;
constexpr uint32_t kPoints = 20000;

// Letters only, as node labels must be: 0 -> "Naa", 1 -> "Nab", ...
std::string letters(int i)
{
    return std::string("N") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
}

// Bus 0: messages 0x100.. of 64 one-bit faults each, 0x200 and 0x201 with the 40 circuit bits and 0x210.. with
// the voltages of every other node (four 16-bit values per message).
int writeDbc(const fs::path& file)
{
    std::ofstream out(file);
    out << "VERSION \"\"\nNS_ :\nBS_:\nBU_: B\n";
    int messages = 0;
    for (int m = 0; m * 64 < kFaults; ++m, ++messages) {
        out << "BO_ " << 0x100 + m << " Faults" << m << ": 8 B\n";
        for (int b = 0; b < 64 && m * 64 + b < kFaults; ++b)
            out << " SG_ bFault_" << m * 64 + b << " : " << b << "|1@1+ (1,0) [0|1] \"\" B\n";
    }
    for (int m = 0; m * 32 < kNodes; ++m, ++messages) {
        out << "BO_ " << 0x200 + m << " Circuit" << m << ": 8 B\n";
        for (int b = 0; b < 32 && m * 32 + b < kNodes; ++b)
            out << " SG_ bSDC_Chain_" << letters(m * 32 + b) << " : " << b << "|1@1+ (1,0) [0|1] \"\" B\n";
    }
    for (int m = 0; m * 8 < kNodes; ++m, ++messages) {
        out << "BO_ " << 0x210 + m << " Voltages" << m << ": 8 B\n";
        for (int k = 0; k < 4 && m * 8 + 2 * k < kNodes; ++k)
            out << " SG_ vSDC_Chain_" << letters(m * 8 + 2 * k) << " : " << 16 * k
                << "|16@1+ (0.1,0) [0|30] \"V\" B\n";
    }
    return messages;
}

struct Bench {
    fs::path folder;
    std::unique_ptr<KelmGUI> gui;
    std::vector<Widget*> pages;

    Bench()
    {
        char pattern[] = "/tmp/kelm_bench_circuit_XXXXXX";
        folder = mkdtemp(pattern);
        fs::create_directories(folder / "dbc");
        writeDbc(folder / "dbc" / "CAN0_bench.dbc");
        fs::create_directories(folder / "resources");
        fs::create_directory_symlink(fs::path(KELM_SOURCE_DIR) / "resources" / "font", folder / "resources" / "font");
        fs::current_path(folder);

        KelmController::Options options;
        options.dbcFolder = (folder / "dbc").string();
        options.connections.scanUsbDevices = false;
        options.connections.fetchLapTimes = false;
        options.connections.checkLauncherUpdate = false;
        options.connections.useCanAdapter = false;
        options.connections.shareServerPort.assign(1, '0');
        options.connections.recordFolder = (folder / "data").string();
        auto* controller = new KelmController(options);
        controller->disableCSVLogger();
        // Every message each millisecond: faults toggling, the circuit closed but for node 25, voltages 24 V.
        std::vector<uint16_t> ids;
        for (int m = 0; m * 64 < kFaults; ++m)
            ids.push_back(static_cast<uint16_t>(0x100 + m));
        for (int m = 0; m * 32 < kNodes; ++m)
            ids.push_back(static_cast<uint16_t>(0x200 + m));
        for (int m = 0; m * 8 < kNodes; ++m)
            ids.push_back(static_cast<uint16_t>(0x210 + m));
        std::vector<uint8_t> r(16);
        for (uint32_t i = 1; i <= kPoints; ++i)
            for (uint16_t id : ids) {
                r[0] = 0;
                r[1] = 8;
                r[2] = static_cast<uint8_t>(id & 0xFF);
                r[3] = static_cast<uint8_t>(id >> 8);
                for (int b = 0; b < 4; ++b)
                    r[4 + b] = static_cast<uint8_t>(i >> (8 * b));
                for (int b = 0; b < 8; ++b) {
                    if (id >= 0x210)
                        r[8 + b] = b % 2 ? 0 : 240;
                    else if (id >= 0x200)
                        r[8 + b] = id == 0x200 && b == 3 ? 0xFD : 0xFF; // bit 25 clear
                    else
                        r[8 + b] = static_cast<uint8_t>((i >> (b % 3)) * 37 + b);
                }
                controller->getDataManager()->unpackData(SimpleDataSignal::LIVE, r);
            }

        gui = std::make_unique<KelmGUI>(controller);
        gui->createContexts();
        gui->setToReload(false);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1920, 1080);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->Build();
        turns(2); // the fonts load after the first turn
    }
    ~Bench()
    {
        gui.reset();
        fs::current_path("/");
        fs::remove_all(folder);
    }
    void addPages()
    {
        KelmController* c = gui->getController();
        auto* circuit = new SDCWidget(c, gui.get());
        auto* faults = new FaultWidget(c, gui.get());
        for (int i = 0; i < kFaults; ++i)
            faults->addEnabledFault("bFault_" + std::to_string(i));
        gui->addWidget(circuit, BACK);
        gui->addWidget(faults, BACK);
        pages = {circuit, faults};
        turns(1);
        ImGui::SetWindowPos(circuit->getWindowLabel().c_str(), ImVec2(0, 40));
        ImGui::SetWindowSize(circuit->getWindowLabel().c_str(), ImVec2(1920, 300));
        ImGui::SetWindowPos(faults->getWindowLabel().c_str(), ImVec2(0, 340));
        ImGui::SetWindowSize(faults->getWindowLabel().c_str(), ImVec2(1920, 740));
        turns(3);
    }
    void turns(int n)
    {
        for (int i = 0; i < n; ++i)
            gui->headlessTurn();
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_ShellWithoutPages(benchmark::State& state)
{
    Bench& b = bench();
    if (!b.pages.empty())
        state.SkipWithError("runs before the pages are added");
    b.gui->setIsLiveModeEnabled(true);
    for (auto _ : state)
        b.gui->headlessTurn();
}
BENCHMARK(BM_ShellWithoutPages)->Unit(benchmark::kMicrosecond);

void counters(benchmark::State& state, Bench& b)
{
    state.counters["nodes"] = static_cast<double>(static_cast<SDCWidget*>(b.pages[0])->getNodes().size());
    state.counters["faults"] = static_cast<double>(static_cast<FaultWidget*>(b.pages[1])->getEnabledFaults().size());
}

void BM_CircuitAndFaultPages(benchmark::State& state)
{
    Bench& b = bench();
    if (b.pages.empty())
        b.addPages();
    b.gui->setIsLiveModeEnabled(true);
    b.turns(2);
    for (auto _ : state)
        b.gui->headlessTurn();
    counters(state, b);
}
BENCHMARK(BM_CircuitAndFaultPages)->Unit(benchmark::kMicrosecond);

void BM_CircuitAndFaultPagesInHistory(benchmark::State& state)
{
    Bench& b = bench();
    if (b.pages.empty())
        b.addPages();
    b.gui->setIsLiveModeEnabled(false);
    b.gui->setGlobalXValue(kPoints / 2000.0);
    b.turns(2);
    for (auto _ : state)
        b.gui->headlessTurn();
    counters(state, b);
}
BENCHMARK(BM_CircuitAndFaultPagesInHistory)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
