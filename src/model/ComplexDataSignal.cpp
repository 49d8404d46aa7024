/*
 * Collects the frames of a block in pendingFrames, keyed by frame index, and turns them into one
 * point when the end marker arrives or enough frames are there. setMessage fixes how many bytes a
 * frame contributes, and flush places each frame at its index times that size, so frames may
 * arrive in any order. The finished block is copied into the ring of the acquisition it came with.
 * The Unsafe setters and the point getters look that ring up by name and do nothing, or return an
 * empty result, where there is none.
 */
#include "ComplexDataSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbc/Dbc.h"
#include "SimpleDataSignal.h"

ComplexDataSignal::~ComplexDataSignal() = default;

void ComplexDataSignal::setMessage(const dbc::Message* m)
{
    message = m;
    signalCount = 0;
    totalPayloadSize = 0;
    if (!m || m->signals().empty())
        return;
    uint64_t bits = 0;
    for (size_t i = 1; i < m->signals().size(); ++i)
        bits += m->signals()[i].bitSize();
    signalCount = static_cast<uint8_t>(m->signals().size() - 1);
    // Rounded up over the sum of the bits, not per signal: three 12-bit signals make 36 bits and
    // so 5 bytes, though unpackData writes 2 bytes for each.
    totalPayloadSize = static_cast<uint64_t>(std::ceil(static_cast<float>(bits) * 0.125f));
}

uint64_t ComplexDataSignal::frameLimit() const
{
    if (totalPayloadSize == 0 || maxPointSize <= 0)
        return 0;
    // Rounds down: 20-byte points with 7-byte frames take 2 frames, leaving 6 bytes over.
    return static_cast<uint64_t>(maxPointSize) / totalPayloadSize;
}

void ComplexDataSignal::unpackData(const std::string& acquisition, const uint8_t* data, size_t length, unsigned int ms)
{
    if (!message || message->signals().empty())
        return;
    const auto& sigs = message->signals();
    const dbc::Signal& indexSignal = sigs[0];
    if (!indexSignal.fitsIn(length))
        return; // no index, no frame
    std::lock_guard lock(frameMutex);
    const uint32_t b = indexSignal.bitSize();
    // A shift by 64 is undefined, so a 64-bit index gets its mask directly; an 8-bit index ends
    // the block at 255.
    const uint64_t allOnes = b >= 64 ? ~uint64_t{0} : (uint64_t{1} << b) - 1;
    const uint64_t idx = indexSignal.decode(data, length) & allOnes;
    if (idx == allOnes) {
        flush(acquisition, ms);
        return;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(totalPayloadSize + signalCount);
    for (size_t i = 1; i < sigs.size(); ++i) {
        const uint64_t raw = sigs[i].decode(data, length);
        const uint32_t n = (sigs[i].bitSize() + 7) / 8;
        for (uint32_t k = 0; k < n; ++k)
            bytes.push_back(static_cast<uint8_t>(raw >> (8 * k)));
    }
    // A repeated index replaces the earlier frame and does not add to the count tested below.
    pendingFrames[idx] = std::move(bytes);
    const uint64_t limit = frameLimit();
    if (limit > 0 && pendingFrames.size() >= limit)
        flush(acquisition, ms);
}

void ComplexDataSignal::flush(const std::string& acquisition, unsigned int ms)
{
    const size_t pointSize = maxPointSize > 0 ? static_cast<size_t>(maxPointSize) : 0;
    // Starts as zeros, so a frame that did not arrive leaves zeros at its place.
    std::vector<uint8_t> block(pointSize, 0);
    const uint64_t limit = frameLimit();
    for (const auto& [idx, bytes] : pendingFrames) {
        if (idx >= limit)
            continue;
        // Frames of signals that are not whole bytes are longer than their slot and overlap the
        // next one; the last one is cut at the end of the point.
        const size_t offset = static_cast<size_t>(idx * totalPayloadSize);
        if (offset >= pointSize)
            continue;
        std::memcpy(block.data() + offset, bytes.data(), std::min(bytes.size(), pointSize - offset));
    }
    pendingFrames.clear();
    if (ComplexDataBuffer* buffer = bufferOf(acquisition))
        buffer->addComplexDataPoint({block.data(), static_cast<float>(ms) / 1000.0f});
}

ComplexDataBuffer* ComplexDataSignal::bufferOf(const std::string& acquisition) const
{
    auto it = buffers.find(acquisition);
    return it == buffers.end() ? nullptr : it->second.get();
}

void ComplexDataSignal::addDataBuffer(const std::string& acquisition, int points)
{
    std::lock_guard lock(frameMutex);
    // The ring takes its point size from maxPointSize now, while flush sizes its blocks by the
    // value current then, so setMaxPointSize must come before this. A ring already held under the
    // name is destroyed, and pointers into it become invalid.
    buffers[acquisition] = std::make_unique<ComplexDataBuffer>(points, maxPointSize);
}

void ComplexDataSignal::deleteDataBuffer(const std::string& acquisition)
{
    // Declared before the lock, so it is destroyed after the lock is released: unmapping a large
    // ring does not hold up producers.
    std::unique_ptr<ComplexDataBuffer> gone;
    std::lock_guard lock(frameMutex);
    auto it = buffers.find(acquisition);
    if (it == buffers.end())
        return;
    gone = std::move(it->second);
    buffers.erase(it);
}

std::vector<std::string> ComplexDataSignal::getAcquisitions() const
{
    std::vector<std::string> names;
    for (const auto& [acq, _] : buffers)
        names.push_back(acq);
    return names;
}

void ComplexDataSignal::setComplexSizeUnsafe(const std::string& acquisition, int n)
{
    if (auto* b = bufferOf(acquisition))
        b->setComplexSizeUnsafe(n);
}

void ComplexDataSignal::setComplexHeadUnsafe(const std::string& acquisition, int n)
{
    if (auto* b = bufferOf(acquisition))
        b->setComplexHeadUnsafe(n);
}

void ComplexDataSignal::setComplexTailUnsafe(const std::string& acquisition, int n)
{
    if (auto* b = bufferOf(acquisition))
        b->setComplexTailUnsafe(n);
}

void ComplexDataSignal::setComplexMaxSizeUnsafe(const std::string& acquisition, int n)
{
    if (auto* b = bufferOf(acquisition))
        b->setComplexMaxSizeUnsafe(n);
}

void ComplexDataSignal::setComplexDataPointUnsafe(const std::string& acquisition, int slot, float time,
                                                  const uint8_t* payload)
{
    if (auto* b = bufferOf(acquisition))
        b->setComplexDataPointUnsafe(slot, time, payload);
}

FragmentedComplexBuffer ComplexDataSignal::getFullLiveComplexDataBuffer()
{
    auto* b = bufferOf(SimpleDataSignal::LIVE);
    return b ? b->getFullComplexBuffer() : FragmentedComplexBuffer{};
}

// The signal keeps ownership; the pointer is good until deleteDataBuffer or another addDataBuffer
// for that acquisition.
ComplexDataBuffer* ComplexDataSignal::getLiveComplexDataBuffer() { return bufferOf(SimpleDataSignal::LIVE); }

ComplexDataPoint ComplexDataSignal::getComplexDataPointAt(const std::string& acquisition, float time)
{
    auto* b = bufferOf(acquisition);
    return b ? b->getComplexDataPointAt(time) : ComplexDataPoint{};
}
