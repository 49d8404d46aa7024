// Bytes as a TCP peer sends them: appended to the frame cutter in pieces of the size the first input
// byte chooses, and every whole frame handled as the socket input handles it (a record checked against
// its length byte, or a compressed batch inflated into records), each record entering a store that
// decodes the project's own DBC files.
#include "FuzzSupport.h"

#include <algorithm>

#include "DataStore.h"
#include "FrameCodec.h"
#include "RecordBatch.h"
#include "SimpleDataSignal.h"

namespace {
constexpr size_t kMaxInput = 256 * 1024;

void enter(DataStore& store, const uint8_t* record, size_t size)
{
    // The socket input hands the store at least the header and 8 data bytes, zero padded.
    std::vector<uint8_t> padded(std::max<size_t>(size, 16), 0);
    std::copy(record, record + size, padded.begin());
    store.unpackData(SimpleDataSignal::LIVE, padded.data(), padded.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    static DataStore* store = [] {
        auto* s = new DataStore();
        s->loadDBCs(KELM_SOURCE_DIR "/dbc");
        return s;
    }();
    const size_t piece = 1 + data[0];
    FrameCodec codec;
    Packet packet;
    for (size_t at = 1; at < size; at += piece) {
        codec.append(data + at, std::min(piece, size - at));
        while (codec.next(packet)) {
            const auto& p = packet.payload;
            if (packet.type == KELM_DATA) {
                if (p.size() >= RecordBatch::kHeaderSize && p.size() == RecordBatch::kHeaderSize + p[1])
                    enter(*store, p.data(), p.size());
            } else if (packet.type == KELM_COMPRESSED_DATA) {
                RecordBatch::forEachRecord(p.data(), p.size(),
                                           [](const uint8_t* record, size_t n) { enter(*store, record, n); });
            }
        }
    }
    return 0;
}
