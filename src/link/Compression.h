#pragma once
// The zlib operations of the record protocol. Every zlib failure comes back as -1; nothing throws.
#include <cstddef>
#include <cstdint>

class Compression {
public:
    static constexpr int kLevel = 9;

    // Deflates into destination, which must hold compressBound(sourceLength) bytes; on success stores the
    // compressed size in *destinationLength and returns 0.
    static int compressArray(const uint8_t* source, size_t sourceLength, uint8_t* destination,
                             uint32_t* destinationLength);
    // *destinationLength holds the capacity on entry and the inflated size on success. An output larger
    // than the capacity is an error, not a truncation.
    static int decompressArray(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                               size_t* destinationLength);
};
