#pragma once
#include <cstdint>
#include <cstring>

// The 8-byte header in front of every record: bus, data length, CAN id (LE), sender time in ms (LE).
// As a key it orders by bus, then id; length and timestamp take no part.
struct PacketHeader {
    uint8_t bus = 0;
    uint8_t length = 0;
    uint16_t id = 0;
    uint32_t timestamp = 0;

    // Reads the header from the first 8 bytes of a record (little-endian fields).
    static PacketHeader fromBytes(const uint8_t* b)
    {
        PacketHeader h;
        h.bus = b[0];
        h.length = b[1];
        h.id = static_cast<uint16_t>(b[2] | (b[3] << 8));
        h.timestamp = static_cast<uint32_t>(b[4]) | (static_cast<uint32_t>(b[5]) << 8) |
                      (static_cast<uint32_t>(b[6]) << 16) | (static_cast<uint32_t>(b[7]) << 24);
        return h;
    }
    void toBytes(uint8_t* b) const
    {
        b[0] = bus;
        b[1] = length;
        b[2] = static_cast<uint8_t>(id);
        b[3] = static_cast<uint8_t>(id >> 8);
        for (int i = 0; i < 4; ++i)
            b[4 + i] = static_cast<uint8_t>(timestamp >> (8 * i));
    }

    bool operator<(const PacketHeader& o) const { return bus != o.bus ? bus < o.bus : id < o.id; }
    bool operator==(const PacketHeader& o) const { return bus == o.bus && id == o.id; }
};
static_assert(sizeof(PacketHeader) == 8);

// Radio link quality pseudo-record, compared with every live record.
inline constexpr PacketHeader RSSI_HEADER{0, 0, 0xFFFF, 0};
// Key under which the flash read-back message is registered.
inline constexpr PacketHeader FLASH_HEADER{255, 0, 0xFFFE, 0};
