/*
 * Both directions rest on the length byte at offset 1: append admits a record only when that byte
 * matches the size given, and forEachRecord steps through the inflated bytes by it.
 */
#include "RecordBatch.h"

#include <zlib.h>

#include "Compression.h"

bool RecordBatch::isBatchable(const uint8_t* record, size_t size)
{
    // The size test comes first, so the length byte is not read from a shorter record. A length
    // byte of 10 needs a size of 18.
    return size >= kHeaderSize && record[1] <= kMaxDataBytes && size == kHeaderSize + record[1];
}

bool RecordBatch::append(const uint8_t* record, size_t size)
{
    if (!isBatchable(record, size) || !hasRoomFor(size))
        return false;
    bytes.insert(bytes.end(), record, record + size);
    ++records;
    return true;
}

std::vector<uint8_t> RecordBatch::compress() const
{
    if (bytes.empty())
        return {};
    // compressBound allows for data that grows when deflated; the resize below trims the excess.
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(bytes.size())));
    uint32_t length = 0;
    if (Compression::compressArray(bytes.data(), bytes.size(), out.data(), &length) != 0)
        return {};
    out.resize(length);
    return out;
}

bool RecordBatch::forEachRecord(const uint8_t* payload, size_t size,
                                const std::function<void(const uint8_t* record, size_t size)>& onRecord)
{
    if (size == 0)
        return false;
    uint8_t inflated[kCapacity] = {};
    size_t length = sizeof inflated;
    if (Compression::decompressArray(payload, static_cast<uint32_t>(size), inflated, &length) != 0)
        return false;
    size_t offset = 0;
    // A span that overruns breaks out before offset moves, so offset never passes length and the
    // subtraction cannot wrap.
    while (length - offset >= kHeaderSize) {
        const size_t span = kHeaderSize + inflated[offset + 1];
        if (length - offset < span)
            break;
        if (inflated[offset + 1] <= kMaxDataBytes)
            onRecord(inflated + offset, span);
        offset += span;
    }
    return true;
}
