// The simulated car's record rate (record_server --simulate --rate 0 sends as fast as it makes records): one
// record per iteration from the sample DBC files, at the normal rates and with every rate multiplied by 20
// (about twenty busy buses).
#include <benchmark/benchmark.h>

#include "CarSimulator.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void BM_SimulatedRecords(benchmark::State& state)
{
    CarSimulator::Options options;
    options.dbcFolder = std::string(KELM_SOURCE_DIR) + "/dbc";
    options.seed = 3;
    options.rateFactor = static_cast<double>(state.range(0));
    std::string error;
    auto car = CarSimulator::create(options, &error);
    if (!car) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<uint8_t> record;
    size_t bytes = 0;
    for (auto _ : state) {
        car->next(record);
        bytes += record.size();
        benchmark::DoNotOptimize(record.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SimulatedRecords)->Arg(1)->Arg(20);

} // namespace

BENCHMARK_MAIN();
