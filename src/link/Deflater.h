#pragma once
// Deflates one batch after another with the same zlib state. The output is the same zlib stream that
// Compression::compressArray makes (level 9), but the level-9 state (some 270 KB) is set up once per
// compressor instead of being allocated, cleared and returned to the system for every batch, which
// at a thousand batches a second per client costs more than the compression itself.
#include <cstddef>
#include <cstdint>
#include <vector>

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Replaces out with the compressed bytes; false (out empty) when zlib fails.
    bool compress(const uint8_t* source, size_t size, std::vector<uint8_t>& out);

private:
    void* stream = nullptr; // z_stream, kept out of this header
    bool ready = false;
};
