/*
 * Stores a track as a list of separately mapped blocks, where sample i lies in block i /
 * kBlockSamples and a null pointer stands for zeros. append maps a block when sound first reaches
 * it, appendSilence only lengthens the list and the count, and copy and takeContiguous put the
 * zeros back. The object owns its mappings, which are unmapped in clear or, block by block, in
 * takeContiguous.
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
        // Assigning the vector would only drop the old pointers, so the blocks are unmapped first.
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
        // With count at 65546, b is 1 and at is 10.
        const size_t b = count / kBlockSamples, at = count % kBlockSamples;
        if (b == blocks.size()) {
            // Room for the pointer first, so a block once mapped is always kept.
            if (blocks.size() == blocks.capacity())
                blocks.reserve(2 * blocks.size() + 1);
            blocks.push_back(nullptr);
        }
        // A fresh block reads as zeros, so the silence before `at` stays silence.
        if (!blocks[b])
            blocks[b] = mapBlock();
        const size_t part = std::min(n, kBlockSamples - at);
        std::memcpy(blocks[b] + at, samples, part * sizeof(float));
        samples += part;
        n -= part;
        count += part;
    }
}

void SampleBlocks::appendSilence(size_t n)
{
    // The samples of the blocks it reaches are left as they are: zeros never written, or no block at all.
    const size_t end = count + n;
    // Rounds up: 65536 samples need one block, 65537 need (65537 + 65535) / 65536 = 2.
    const size_t needed = (end + kBlockSamples - 1) / kBlockSamples;
    if (needed > blocks.size())
        blocks.resize(needed, nullptr);
    // Set last, so that a resize that throws leaves the track as it was.
    count = end;
}

size_t SampleBlocks::copy(size_t from, size_t n, float* out) const
{
    if (from >= count)
        return 0;
    n = std::min(n, count - from);
    for (size_t done = 0; done < n;) {
        const size_t at = (from + done) % kBlockSamples;
        const size_t part = std::min(n - done, kBlockSamples - at);
        const float* block = blocks[(from + done) / kBlockSamples];
        if (block)
            std::memcpy(out + done, block + at, part * sizeof(float));
        else
            std::fill_n(out + done, part, 0.0f);
        done += part;
    }
    return n;
}

size_t SampleBlocks::mappedBytes() const
{
    // A mapped block counts in full, however few of its pages were written.
    return static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), [](const float* b) { return b; })) *
           kBlockBytes;
}

std::vector<float> SampleBlocks::takeContiguous()
{
    std::vector<float> out;
    // Reserved pages are not touched until they are written, block by block.
    out.reserve(count);
    for (size_t b = 0; b < blocks.size(); ++b) {
        // The last block may be partly filled: with count at 70000 the parts are 65536 and 4464.
        const size_t part = std::min(kBlockSamples, count - out.size());
        if (blocks[b]) {
            out.insert(out.end(), blocks[b], blocks[b] + part);
            // The pointer is nulled as the block is unmapped, so the clear below does not unmap it
            // again.
            unmapBlock(std::exchange(blocks[b], nullptr));
        } else {
            out.insert(out.end(), part, 0.0f);
        }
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
