// CPU time of one headless shell frame with the firmware table ("Git Commits") showing ten boards, each with a
// full identity block at the cursor, against the same shell without the table. Headless frames with the
// program's fonts: NewFrame, the shell's drawing and Render.
//   BM_ShellWithoutTable   the baseline
//   BM_FirmwareTable10     the table with ten rows (the identity texts parsed once, then taken from the cache)
//   BM_FirmwareParse       one parse of an identity text, as the table did every frame without its cache
#include <imgui_internal.h> // first: it turns on Dear ImGui's vector operators

#include "DataManager.h"
#include "GitCommitWidget.h"
#include "KelmController.h"
#include "KelmGUI.h"
#include "ShellBench.h"
#include "Widget.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBoards = 10;

std::string identity(int board)
{
    char hash[41];
    for (int i = 0; i < 40; ++i)
        hash[i] = "0123456789abcdef"[(board * 7 + i * 13) % 16];
    hash[40] = '\0';
    return std::string(board % 2 ? "10" : "01") + hash + "feature/board-" + std::to_string(board) +
           "~https://git.example/team/board" + std::to_string(board);
}

struct Bench {
    BenchFolder folder{"firmware"};
    std::unique_ptr<KelmGUI> gui;
    Widget* table = nullptr;

    Bench()
    {
        fs::create_directories(folder.dbc());
        {
            std::ofstream dbc(folder.dbc() / "CAN0_boards.dbc");
            dbc << "VERSION \"\"\n\nBU_: B\n\n";
            for (int b = 0; b < kBoards; ++b) {
                dbc << "BO_ " << 1900 + b << " BOARD" << b << "_GIT_COMMIT_ID: 8 B\n";
                dbc << " SG_ B" << b << "_GitFrame : 0|8@1+ (1,0) [0|255] \"\" Vector__XXX\n";
                for (int k = 1; k <= 7; ++k)
                    dbc << " SG_ B" << b << "_GitByte" << k << " : " << 8 * k
                        << "|8@1+ (1,0) [0|255] \"\" Vector__XXX\n";
                dbc << "\n";
            }
            for (int b = 0; b < kBoards; ++b)
                dbc << "CM_ BO_ " << 1900 + b << " \"complex 128:100 - firmware identity\";\n";
        }
        folder.enter();

        KelmController* controller = benchController(folder);
        RecordFeed feed(controller);
        uint32_t ms = 0;
        for (int b = 0; b < kBoards; ++b) {
            std::string bytes = identity(b);
            bytes.push_back('\0');
            const uint16_t id = static_cast<uint16_t>(1900 + b);
            auto frame = [&](uint8_t index, const char* p, size_t n) {
                std::array<uint8_t, 8> data{index};
                for (size_t k = 0; k < n; ++k)
                    data[1 + k] = static_cast<uint8_t>(p[k]);
                feed(0, id, ++ms, data);
            };
            for (size_t f = 0; f * 7 < bytes.size(); ++f)
                frame(static_cast<uint8_t>(f), bytes.data() + f * 7, std::min<size_t>(7, bytes.size() - f * 7));
            frame(0xFF, nullptr, 0);
        }

        gui = headlessShell(controller);
        turns(*gui, 2);
    }
    int rows()
    {
        ImGuiWindow* w = ImGui::FindWindowByName(table->getWindowLabel().c_str());
        ImGuiTable* t = w ? ImGui::TableFindByID(w->GetID("Git Commits")) : nullptr;
        return t ? t->CurrentRow : -1;
    }
};

Bench& bench()
{
    static Bench b;
    return b;
}

void BM_ShellWithoutTable(benchmark::State& state)
{
    Bench& b = bench();
    if (b.table)
        state.SkipWithError("runs before the table is added");
    timeTurns(state, *b.gui);
}
BENCHMARK(BM_ShellWithoutTable)->Unit(benchmark::kMicrosecond);

void BM_FirmwareTable10(benchmark::State& state)
{
    Bench& b = bench();
    if (!b.table) {
        b.table = new GitCommitWidget(b.gui->getController(), b.gui.get());
        b.gui->addWidget(b.table, BACK);
        turns(*b.gui, 3);
    }
    if (b.rows() != kBoards)
        state.SkipWithError("the table does not show ten boards");
    timeTurns(state, *b.gui);
    state.counters["rows"] = b.rows();
}
BENCHMARK(BM_FirmwareTable10)->Unit(benchmark::kMicrosecond);

void BM_FirmwareParse(benchmark::State& state)
{
    const std::string text = identity(3);
    for (auto _ : state)
        benchmark::DoNotOptimize(GitCommitWidget::parse(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
BENCHMARK(BM_FirmwareParse)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
