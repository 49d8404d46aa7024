/*
 * Writes frames to the end of a byte vector and cuts them out of a receive buffer again. Received
 * bytes go in through append(), after which next() is called until it returns false.
 */
#include "FrameCodec.h"

#include <cstring>

bool FrameCodec::encode(std::vector<uint8_t>& out, Kelm_MessageType type, const uint8_t* payload, size_t size)
{
    if (size > kMaxPayload)
        return false;
    const size_t at = out.size();
    out.resize(at + kHeaderSize + size);
    out[at] = static_cast<uint8_t>(type & 0xFF);
    // The low byte goes first: a payload of 300 bytes is written as 0x2C, 0x01.
    out[at + 1] = static_cast<uint8_t>(size & 0xFF);
    out[at + 2] = static_cast<uint8_t>(size >> 8);
    if (size > 0)
        std::memcpy(out.data() + at + kHeaderSize, payload, size);
    return true;
}

void FrameCodec::append(const uint8_t* data, size_t size)
{
    // Compacting once per receive keeps cutting linear in the bytes received, however small the frames.
    if (start > 0) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(start));
        start = 0;
    }
    buffer.insert(buffer.end(), data, data + size);
}

bool FrameCodec::next(Packet& packet)
{
    const size_t available = buffer.size() - start;
    if (available < kHeaderSize)
        return false;
    const uint8_t* frame = buffer.data() + start;
    const size_t length = static_cast<size_t>(frame[1]) | (static_cast<size_t>(frame[2]) << 8);
    // Nothing has been consumed yet, so the partial frame stays in place until a later append
    // completes it.
    if (available < kHeaderSize + length)
        return false;
    packet.type = static_cast<Kelm_MessageType>(frame[0]);
    packet.payload.assign(frame + kHeaderSize, frame + kHeaderSize + length);
    // Only the offset moves; the bytes themselves are removed by the next append.
    start += kHeaderSize + length;
    return true;
}
