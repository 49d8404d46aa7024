#include "FlashDataSignal.h"

#include <cstdio>
#include <cstring>
#include <string>

void FlashDataSignal::unpackData(const std::string&, const uint8_t* data, size_t length, unsigned int)
{
    // A block number and a whole block, or nothing: a short record must not be read past its end.
    if (length < 3 + BLOCK_BYTES)
        return;
    const uint32_t block = data[0] | (data[1] << 8) | (data[2] << 16);
    std::lock_guard lock(frameMutex);
    if (block != END_BLOCK) {
        pendingFrames[block].assign(data + 3, data + 3 + BLOCK_BYTES);
        const uint64_t limit = maxPointSize > 0 ? static_cast<uint64_t>(maxPointSize) / BLOCK_BYTES : 0;
        if (limit == 0 || pendingFrames.size() < limit)
            return;
    }
    writeImage();
}

void FlashDataSignal::writeImage()
{
    const uint64_t limit = maxPointSize > 0 ? static_cast<uint64_t>(maxPointSize) / BLOCK_BYTES : 0;
    // The image is as long as 128 bytes per block received below the limit, counted from its
    // start: missing blocks read as zeros, blocks beyond that length are left out.
    size_t n = 0;
    for (const auto& [block, bytes] : pendingFrames)
        if (block < limit)
            n += BLOCK_BYTES;
    std::vector<uint8_t> image(n, 0);
    for (const auto& [block, bytes] : pendingFrames) {
        const size_t offset = static_cast<size_t>(block) * BLOCK_BYTES;
        if (block < limit && offset + BLOCK_BYTES <= n)
            std::memcpy(image.data() + offset, bytes.data(), BLOCK_BYTES);
    }
    pendingFrames.clear();

    // Written beside the target and renamed, so a failed write never leaves a truncated image
    // under the real name.
    const std::string tmp = std::string(IMAGE_FILE) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "Error: Unable to open file '%s'.\n", IMAGE_FILE);
        return;
    }
    const bool written = n == 0 || std::fwrite(image.data(), 1, n, f) == n;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(tmp.c_str(), IMAGE_FILE) != 0) {
        std::fprintf(stderr, "Errore durante la chiusura del file '%s'.\n", IMAGE_FILE);
        std::remove(tmp.c_str());
    }
}
