#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One frame line of a candump log: "(seconds) interface id#data", "id##<flags>data" for CAN FD,
// optionally followed by a direction mark T or R.
struct CandumpFrame {
    std::string timestamp; // the digits as written
    uint32_t id = 0;       // without flag bits
    bool extended = false; // written with 8 hex digits
    bool fd = false;
    size_t length = 0;
    uint8_t data[64] = {};
    bool lengthValid = true; // classic: at most 8 bytes; FD: one of the CAN FD lengths

    // Null when the line is not a frame line.
    static std::optional<CandumpFrame> parse(std::string_view line);
};
