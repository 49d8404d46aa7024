#pragma once
// Framing of the record protocol: type byte, payload length (16-bit little-endian), payload.
//
// The decoding side collects whatever a receive returned and cuts whole frames from the front; a
// frame is released only when all the bytes its length field announces have arrived.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Packet.h"

class FrameCodec {
public:
    static constexpr size_t kHeaderSize = 3;
    static constexpr size_t kMaxPayload = 0xFFFF;

    // Appends one frame to out; false (out unchanged) when the payload is too long for the length field.
    static bool encode(std::vector<uint8_t>& out, Kelm_MessageType type, const uint8_t* payload, size_t size);
    static bool encode(std::vector<uint8_t>& out, const Packet& packet)
    {
        return encode(out, packet.type, packet.payload.data(), packet.payload.size());
    }

    void append(const uint8_t* data, size_t size);
    // Cuts the oldest whole frame into packet; false when none is complete yet.
    bool next(Packet& packet);
    size_t buffered() const { return buffer.size() - start; }

private:
    std::vector<uint8_t> buffer;
    size_t start = 0; // bytes before this offset were already cut; dropped at the next append
};
