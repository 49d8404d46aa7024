#pragma once
// A sound track's float samples in blocks of a fixed size. The track grows by a new block, never by moving
// what it holds: a vector that doubles copies the whole track at each step (a gigabyte for an hour of stereo,
// seconds that nothing can interrupt, with the old and the new copy in memory together). Each block is mapped
// from the system on its own, so a block given back is memory the process no longer holds.
#include <cstddef>
#include <memory>
#include <vector>

class SampleBlocks {
public:
    // 4 MiB: 22 s of 48 kHz stereo.
    static constexpr size_t kBlockSamples = size_t{1} << 20;

    SampleBlocks() = default;
    SampleBlocks(SampleBlocks&& other) noexcept;
    SampleBlocks& operator=(SampleBlocks&& other) noexcept;
    ~SampleBlocks() { clear(); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }

    // Throws std::bad_alloc when the system has no block to give.
    void append(const float* samples, size_t n);
    // Copies min(n, size() - from) samples from index `from` to `out`; returns how many.
    size_t copy(size_t from, size_t n, float* out) const;
    float operator[](size_t i) const { return blocks[i / kBlockSamples][i % kBlockSamples]; }

    // The samples as one vector; each block is given back once it is copied, so the peak is the track and one
    // block, not the track twice.
    std::vector<float> takeContiguous();
    void clear();

private:
    std::vector<float*> blocks;
    size_t count = 0;
};
