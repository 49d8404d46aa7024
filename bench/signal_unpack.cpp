// Cost of one plain signal's live update: decode, raw-to-physical, append.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "SimpleDataSignal.h"
#include "dbc/Dbc.h"

namespace {

// Speed is little-endian and unsigned, Torque big-endian and signed, so the two benchmarks take
// different decoding paths.
const char* kDbc = R"(VERSION ""
BO_ 256 Motor: 8 VCU
 SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] "km/h" VCU
 SG_ Torque : 23|12@0- (0.5,-10) [-1000|1000] "Nm" VCU
)";

void unpack(benchmark::State& state, const char* signalName)
{
    // Static, so the file is parsed once and the signal descriptions outlive each run.
    static auto net = dbc::Network::loadFromString(kDbc, "bench.dbc");
    SimpleDataSignal s;
    s.setSignal(net->findMessage(256)->findSignal(signalName));
    s.addDataBuffer(SimpleDataSignal::LIVE, 864000);
    const std::string live = SimpleDataSignal::LIVE;
    // Eight header bytes, then the data. Torque takes 0x56 and the high half of 0x78: raw 0x567 =
    // 1383, or 681.5 Nm.
    std::array<uint8_t, 16> rec{0, 8, 0, 1, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    uint32_t clock = 1;
    for (auto _ : state) {
        // Changes the low byte of Speed on each pass; Torque lies in later bytes and stays
        // constant.
        rec[8] = static_cast<uint8_t>(clock);
        s.unpackData(live, rec.data(), rec.size(), clock++);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UnpackIntelUnsigned(benchmark::State& state) { unpack(state, "Speed"); }
void BM_UnpackMotorolaSigned(benchmark::State& state) { unpack(state, "Torque"); }
BENCHMARK(BM_UnpackIntelUnsigned);
BENCHMARK(BM_UnpackMotorolaSigned);

} // namespace

BENCHMARK_MAIN();
