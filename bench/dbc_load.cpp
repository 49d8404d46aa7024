// Start-up cost of DBC files: the real files of the shared test data, one message with 80,000 signals, each
// referred to by a comment (name look-ups), and a store load of a file whose comments are a megabyte long
// (the comment conventions).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "DataStore.h"
#include "dbc/Dbc.h"

namespace {

std::string wideMessage(int signals)
{
    std::string text = "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\nBO_ 1 Wide: 8 ECU\n";
    for (int i = 0; i < signals; ++i)
        text += " SG_ S" + std::to_string(i) + " : " + std::to_string(i % 64) + "|1@1+ (1,0) [0|1] \"\" ECU\n";
    for (int i = 0; i < signals; ++i)
        text += "CM_ SG_ 1 S" + std::to_string(i) + " \"c\";\n";
    return text;
}

void BM_ParseWideMessage(benchmark::State& state)
{
    const std::string text = wideMessage(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(dbc::Network::loadFromString(text, "wide.dbc"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseWideMessage)->Arg(80000)->Unit(benchmark::kMillisecond);

// Every DBC file of the test data that loads, read from memory: what a user's files cost.
void BM_ParseTestDataFiles(benchmark::State& state)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* folder : {"cantools", "opendbc"}) {
        for (const auto& e : fs::directory_iterator(fs::path(KELM_TESTDATA_DIR) / "dbc" / folder)) {
            if (e.path().extension() != ".dbc")
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            files.emplace_back(e.path().string(), text.str());
        }
    }
    int64_t bytes = 0;
    for (const auto& f : files)
        bytes += static_cast<int64_t>(f.second.size());
    for (auto _ : state)
        for (const auto& [name, text] : files)
            benchmark::DoNotOptimize(dbc::Network::loadFromString(text, name));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseTestDataFiles)->Unit(benchmark::kMillisecond);

void BM_StoreLoadMegabyteComments(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kelm_bench_dbc_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string gap(1 << 20, ' ');
    std::ofstream(dir / "CAN1_long.dbc", std::ios::binary)
        << "VERSION \"\"\nNS_ :\nBS_:\nBU_: ECU\n\nBO_ 1 Block: 8 ECU\n SG_ I : 0|8@1+ (1,0) [0|255] \"\" ECU\n\n"
           "BO_ 2 Plain: 8 ECU\n SG_ Temp : 0|8@1+ (1,0) [0|255] \"\" ECU\n\n"
        << "CM_ BO_ 1 \"complex" << gap << "5:6\";\nCM_ BO_ 2 \"1" << gap << "Hz\";\nCM_ SG_ 2 Temp \"{1" << gap
        << ":7}\";\n";
    for (auto _ : state) {
        DataStore store;
        store.loadDBCs(dir.string());
        benchmark::DoNotOptimize(store.getComplexDataSignal("Block"));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_StoreLoadMegabyteComments)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
