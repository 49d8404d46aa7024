#pragma once
// One frame line of a candump log, as the decode tool, the record server and the decode benchmark read
// it, so that every reader of such logs takes and refuses the same lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "(seconds) interface id#data", "id##<flags>data" for CAN FD, "id#R" for a remote request (no data),
// optionally followed by a direction mark T or R. The data bytes may be separated by dots.
struct CandumpFrame {
    std::string timestamp;     // the digits as written
    std::string interfaceName; // as written, e.g. "can0"
    uint32_t id = 0;           // without flag bits
    bool extended = false;     // written with 8 hex digits
    bool fd = false;
    size_t length = 0; // data bytes written; only the first 64 are kept
    uint8_t data[64] = {};
    bool lengthValid = true; // classic: at most 8 bytes; FD: one of the CAN FD lengths

    // Null when the line is not a frame line.
    static std::optional<CandumpFrame> parse(std::string_view line);

    // The time stamp in whole milliseconds (fraction digits past the third dropped); null when that does not
    // fit in 64 bits.
    std::optional<int64_t> timeMs() const;
};
