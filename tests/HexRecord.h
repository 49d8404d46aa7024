#pragma once
// One Intel HEX record line (type 0 data, 1 end of file, 4 extended linear address), checksum and line end
// included, for tests and benchmarks that write HEX files.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string hexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    char text[16];
    std::snprintf(text, sizeof text, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    std::string line = text;
    for (uint8_t b : data) {
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum += b;
    }
    std::snprintf(text, sizeof text, "%02X\n", (256 - (sum & 0xFF)) & 0xFF);
    return line + text;
}
