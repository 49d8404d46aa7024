// The DBC start-up path: the input is one DBC file of bus 0 in the folder a fresh store loads, as the
// program loads ./dbc; then every message of the file receives one live record carrying the input's first
// bytes as data, and every signal decodes those bytes straight from the parsed file. Each message also
// decodes them whole (Message::decode) at a few frame lengths, which must give the signal-by-signal values.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "DataStore.h"
#include "dbc/Dbc.h"
#include "SimpleDataSignal.h"

namespace {
constexpr size_t kMaxInput = 256 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    static fuzz::ScratchCleaner cleaner;
    static const std::filesystem::path folder = [] {
        const auto p = fuzz::scratch() / "dbc";
        std::filesystem::create_directories(p);
        return p;
    }();
    fuzz::writeFile(folder / "CAN0_fuzz.dbc", data, size);

    DataStore store;
    store.loadDBCs(folder.string());

    std::unique_ptr<dbc::Network> net;
    try {
        net = dbc::Network::loadFromString(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.dbc");
    } catch (const std::exception&) {
        return 0;
    }
    uint8_t record[8 + 64] = {};
    uint8_t* frame = record + 8;
    std::memcpy(frame, data, std::min<size_t>(size, 64));
    volatile double sink = 0;
    std::vector<dbc::DecodedValue> values;
    for (const dbc::Message& m : net->messages()) {
        values.resize(m.signals().size());
        for (size_t length : {std::min<size_t>(m.messageSize(), 64), size % 65, size_t{64}}) {
            // A heap block of exactly the frame's length: the address sanitizer sees a read beyond it.
            const std::vector<uint8_t> bytes(frame, frame + length);
            const size_t n = m.decode(bytes.data(), bytes.size(), values.data());
            size_t k = 0;
            for (size_t i = 0; i < m.signals().size(); ++i) {
                const dbc::Signal& s = m.signals()[i];
                if (!s.fitsIn(length) || !s.isSelected(bytes.data(), length))
                    continue;
                const uint64_t raw = s.decode(bytes.data(), length);
                const double physical = s.rawToPhys(raw);
                if (k >= n || values[k].signal != i || values[k].raw != raw ||
                    std::memcmp(&values[k].physical, &physical, sizeof physical) != 0)
                    __builtin_trap();
                ++k;
            }
            if (k != n)
                __builtin_trap();
        }
        for (const dbc::Signal& s : m.signals())
            if (s.isSelected(frame, 64))
                sink = sink + s.rawToPhys(s.decode(frame, 64));
        record[0] = 0;
        record[1] = 64;
        record[2] = static_cast<uint8_t>(m.id());
        record[3] = static_cast<uint8_t>(m.id() >> 8);
        store.unpackData(SimpleDataSignal::LIVE, record, sizeof record);
    }
    return 0;
}
