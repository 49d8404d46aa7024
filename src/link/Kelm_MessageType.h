#pragma once
#include <cstdint>

// Message types of the record protocol; one byte on the wire (the low byte of the value).
// A received frame may carry any byte, so values outside this list are valid too.
enum Kelm_MessageType : uint32_t {
    KELM_DATA = 1,
    KELM_COMPRESSED_DATA = 2,
    KELM_CANDATA = 3,
    KELM_CANDATA_NO_ACK = 4,
    KELM_FLASH_DOWNLOAD = 5,
    KELM_PING = 255,
};
