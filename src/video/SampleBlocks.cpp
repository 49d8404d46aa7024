/*
 * Stores samples in separately mapped blocks addressed by one running index: sample i is in block
 * i / kBlockSamples at offset i % kBlockSamples. append() fills the last block before it maps
 * another, so only the last can be partly filled, and copy() and takeContiguous() rely on that.
 * The pointers are owned raw, so each must be unmapped exactly once, by clear() or
 * takeContiguous().
 */
#include "SampleBlocks.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr size_t kBlockBytes = SampleBlocks::kBlockSamples * sizeof(float);

float* mapBlock()
{
    void* memory = ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<float*>(memory);
}

void unmapBlock(float* block) { ::munmap(block, kBlockBytes); }

} // namespace

SampleBlocks::SampleBlocks(SampleBlocks&& other) noexcept
    : blocks(std::move(other.blocks)), count(std::exchange(other.count, 0))
{
    other.blocks.clear();
}

SampleBlocks& SampleBlocks::operator=(SampleBlocks&& other) noexcept
{
    if (this != &other) {
        // The vector does not unmap what its raw pointers name, so the old blocks go before they
        // are overwritten; without the self check this would drop the only copy.
        clear();
        blocks = std::move(other.blocks);
        other.blocks.clear();
        count = std::exchange(other.count, 0);
    }
    return *this;
}

void SampleBlocks::append(const float* samples, size_t n)
{
    while (n > 0) {
        const size_t at = count % kBlockSamples;
        if (at == 0 && count / kBlockSamples == blocks.size()) {
            // Room for the pointer first, so a block once mapped is always kept.
            if (blocks.size() == blocks.capacity())
                blocks.reserve(2 * blocks.size() + 1);
            blocks.push_back(mapBlock());
        }
        // With 1048570 samples held, appending 10 copies 6 to the block's end, then maps a new
        // block for the other 4. If that mapping throws, the 6 stay and are counted.
        const size_t part = std::min(n, kBlockSamples - at);
        std::memcpy(blocks[count / kBlockSamples] + at, samples, part * sizeof(float));
        samples += part;
        n -= part;
        count += part;
    }
}

size_t SampleBlocks::copy(size_t from, size_t n, float* out) const
{
    if (from >= count)
        return 0;
    n = std::min(n, count - from);
    for (size_t done = 0; done < n;) {
        const size_t at = (from + done) % kBlockSamples;
        const size_t part = std::min(n - done, kBlockSamples - at);
        std::memcpy(out + done, blocks[(from + done) / kBlockSamples] + at, part * sizeof(float));
        done += part;
    }
    return n;
}

std::vector<float> SampleBlocks::takeContiguous()
{
    std::vector<float> out;
    // Reserved pages are not touched until they are written, block by block.
    out.reserve(count);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const size_t part = std::min(kBlockSamples, count - out.size());
        out.insert(out.end(), blocks[b], blocks[b] + part);
        // Nulled as it is unmapped, so that clear() below skips it rather than unmapping it twice.
        unmapBlock(std::exchange(blocks[b], nullptr));
    }
    clear();
    return out;
}

void SampleBlocks::clear()
{
    for (float* block : blocks)
        if (block)
            unmapBlock(block);
    blocks.clear();
    blocks.shrink_to_fit();
    count = 0;
}
