#pragma once
// A sound track's float samples in blocks of a fixed size. The track grows by a new block, never by moving
// what it holds: a vector that doubles copies the whole track at each step (a gigabyte for an hour of stereo,
// seconds that nothing can interrupt, with the old and the new copy in memory together). Each block is mapped
// from the system on its own, so a block given back is memory the process no longer holds.
//
// Silence costs no memory: a block that holds only silence is never mapped, and silence in a block that also
// holds sound is pages never written, which the system keeps as its one page of zeros. A track that is mostly
// silence (a minute of sound spread over an hour) holds the memory of its sound.
#include <cstddef>
#include <memory>
#include <vector>

class SampleBlocks {
public:
    // 256 KiB: 0.7 s of 48 kHz stereo, short enough that a gap of a second or more leaves whole blocks unmapped.
    static constexpr size_t kBlockSamples = size_t{1} << 16;

    SampleBlocks() = default;
    SampleBlocks(SampleBlocks&& other) noexcept;
    SampleBlocks& operator=(SampleBlocks&& other) noexcept;
    ~SampleBlocks() { clear(); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }

    // Throws std::bad_alloc when the system has no block to give.
    void append(const float* samples, size_t n);
    // n samples of silence.
    void appendSilence(size_t n);
    // Copies min(n, size() - from) samples from index `from` to `out`; returns how many.
    size_t copy(size_t from, size_t n, float* out) const;
    float operator[](size_t i) const
    {
        const float* block = blocks[i / kBlockSamples];
        return block ? block[i % kBlockSamples] : 0.0f;
    }
    // The bytes of the blocks mapped: at most the track's size, less its silent blocks.
    size_t mappedBytes() const;

    // The samples as one vector; each block is given back once it is copied, so the peak is the track and one
    // block, not the track twice.
    std::vector<float> takeContiguous();
    void clear();

private:
    // Null: a block of silence.
    std::vector<float*> blocks;
    size_t count = 0;
};
