// The data manager facade: the cost of one name-addressed query (what the panels pay per shown
// signal per frame, beyond the buffer work itself), and saving and loading the workspace sections
// of a store with many signals.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "DataManager.h"
#include "SimpleDataSignal.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A manager over an empty DBC folder with `signals` plain signals of 36,000 points, 1,000 filled,
// and 20 expressions over them.
struct Setup {
    std::filesystem::path folder;
    std::unique_ptr<DataManager> dm;
    explicit Setup(int signals)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelm_bench_XXXXXX").string();
        folder = mkdtemp(pattern.data());
        dm = std::make_unique<DataManager>(folder.string());
        dm->disableCSVLogger();
        for (int i = 0; i < signals; ++i) {
            auto* s = new SimpleDataSignal();
            s->setName("S" + std::to_string(i));
            s->setMaxBufferSize(36000);
            s->addDataBuffer(SimpleDataSignal::LIVE, 36000);
            for (int k = 0; k < 1000; ++k)
                s->addDataBufferPoint(SimpleDataSignal::LIVE, {uint32_t(k), float(k), k * 0.1f});
            dm->getSimpleDataSignals()[s->getName()] = s;
        }
        dm->getDataStore()->reloadSymbolTable();
        for (int i = 0; i < 20; ++i)
            dm->createExpression("E" + std::to_string(i), "S" + std::to_string(i) + " * 2 + S" + std::to_string(i + 1),
                                 false, -kInf, kInf, -kInf, kInf);
    }
    ~Setup()
    {
        dm.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void BM_PointQueryByName(benchmark::State& state)
{
    Setup s(500);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            s.dm->getDataPointAt("S" + std::to_string(i++ % 500), SimpleDataSignal::LIVE, 50.0f, ""));
    }
}
BENCHMARK(BM_PointQueryByName);

void BM_IndexedPointsByName(benchmark::State& state)
{
    Setup s(500);
    for (auto _ : state)
        benchmark::DoNotOptimize(s.dm->getDataPointsAt("S17", 50.0f, "S3"));
}
BENCHMARK(BM_IndexedPointsByName);

void BM_WorkspaceSave(benchmark::State& state)
{
    Setup s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::object();
        s.dm->toJson(&j);
        benchmark::DoNotOptimize(j);
    }
}
BENCHMARK(BM_WorkspaceSave)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_WorkspaceLoad(benchmark::State& state)
{
    Setup s(static_cast<int>(state.range(0)));
    nlohmann::json j = nlohmann::json::object();
    s.dm->toJson(&j);
    for (auto _ : state)
        s.dm->loadFromJson(&j);
}
BENCHMARK(BM_WorkspaceLoad)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
