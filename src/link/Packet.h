#pragma once
#include <cstdint>
#include <vector>

#include "Kelm_MessageType.h"

// One message of the record protocol: the unit queued on a TCP link and handed to its receiver callback.
struct Packet {
    Kelm_MessageType type = KELM_DATA;
    std::vector<uint8_t> payload;
};
