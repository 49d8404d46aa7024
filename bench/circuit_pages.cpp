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
#include "ShellBench.h"

#include <benchmark/benchmark.h>

#include <array>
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
            out << " SG_ vSDC_Chain_" << letters(m * 8 + 2 * k) << " : " << 16 * k << "|16@1+ (0.1,0) [0|30] \"V\" B\n";
    }
    return messages;
}

struct Bench {
    BenchFolder folder{"circuit"};
    std::unique_ptr<KelmGUI> gui;
    std::vector<Widget*> pages;

    Bench()
    {
        fs::create_directories(folder.dbc());
        writeDbc(folder.dbc() / "CAN0_bench.dbc");
        folder.enterWithFonts();

        KelmController* controller = benchController(folder);
        // Every message each millisecond: faults toggling, the circuit closed but for node 25, voltages 24 V.
        std::vector<uint16_t> ids;
        for (int m = 0; m * 64 < kFaults; ++m)
            ids.push_back(static_cast<uint16_t>(0x100 + m));
        for (int m = 0; m * 32 < kNodes; ++m)
            ids.push_back(static_cast<uint16_t>(0x200 + m));
        for (int m = 0; m * 8 < kNodes; ++m)
            ids.push_back(static_cast<uint16_t>(0x210 + m));
        RecordFeed feed(controller);
        std::array<uint8_t, 8> bytes{};
        for (uint32_t i = 1; i <= kPoints; ++i)
            for (uint16_t id : ids) {
                for (int b = 0; b < 8; ++b) {
                    if (id >= 0x210)
                        bytes[b] = b % 2 ? 0 : 240;
                    else if (id >= 0x200)
                        bytes[b] = id == 0x200 && b == 3 ? 0xFD : 0xFF; // bit 25 clear
                    else
                        bytes[b] = static_cast<uint8_t>((i >> (b % 3)) * 37 + b);
                }
                feed(0, id, i, bytes);
            }

        gui = headlessShell(controller);
        turns(*gui, 2); // the fonts load after the first turn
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
        turns(*gui, 1);
        ImGui::SetWindowPos(circuit->getWindowLabel().c_str(), ImVec2(0, 40));
        ImGui::SetWindowSize(circuit->getWindowLabel().c_str(), ImVec2(1920, 300));
        ImGui::SetWindowPos(faults->getWindowLabel().c_str(), ImVec2(0, 340));
        ImGui::SetWindowSize(faults->getWindowLabel().c_str(), ImVec2(1920, 740));
        turns(*gui, 3);
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_ShellWithoutPages(benchmark::State& state) { timePageTurns(state, bench(), PageCursor::Baseline); }
BENCHMARK(BM_ShellWithoutPages)->Unit(benchmark::kMicrosecond);

void counters(benchmark::State& state, Bench& b)
{
    state.counters["nodes"] = static_cast<double>(static_cast<SDCWidget*>(b.pages[0])->getNodes().size());
    state.counters["faults"] = static_cast<double>(static_cast<FaultWidget*>(b.pages[1])->getEnabledFaults().size());
}

void BM_CircuitAndFaultPages(benchmark::State& state)
{
    Bench& b = bench();
    timePageTurns(state, b, PageCursor::Live);
    counters(state, b);
}
BENCHMARK(BM_CircuitAndFaultPages)->Unit(benchmark::kMicrosecond);

void BM_CircuitAndFaultPagesInHistory(benchmark::State& state)
{
    Bench& b = bench();
    timePageTurns(state, b, PageCursor::History, kPoints / 2000.0);
    counters(state, b);
}
BENCHMARK(BM_CircuitAndFaultPagesInHistory)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
