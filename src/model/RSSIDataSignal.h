#pragma once
#include "SimpleDataSignal.h"

// The radio link quality: decoded from the pseudo-record's first time byte, not from a DBC signal.
class RSSIDataSignal : public SimpleDataSignal {
public:
    void unpackData(const std::string& acquisition, const uint8_t* record, size_t recordSize,
                    uint32_t clockMs) override;
    // The quality is in the header, so the frame's data bytes play no part.
    void unpackFrame(const std::string& acquisition, const uint8_t* record, size_t recordSize, const dbc::FrameBytes&,
                     uint32_t clockMs) override
    {
        unpackData(acquisition, record, recordSize, clockMs);
    }
    // dBm carried by a link-quality record: byte 4 minus 127, as a signed 8-bit number.
    static int8_t decodeDbm(uint8_t byte4) { return static_cast<int8_t>(static_cast<uint8_t>(byte4 - 127)); }
};
