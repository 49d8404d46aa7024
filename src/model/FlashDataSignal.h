#pragma once
#include "ComplexDataSignal.h"

// The flash memory image the car sends back on request: 128-byte blocks numbered by a 24-bit
// block number, written as a whole to "flash.bin" when the end block (all ones) arrives.
class FlashDataSignal : public ComplexDataSignal {
public:
    static constexpr size_t BLOCK_BYTES = 128;
    static constexpr uint32_t END_BLOCK = 0xFFFFFF;
    static constexpr const char* IMAGE_FILE = "flash.bin";

    FlashDataSignal() { totalPayloadSize = BLOCK_BYTES; }
    void unpackData(const std::string& acquisition, const uint8_t* data, size_t length, unsigned int ms) override;

private:
    void writeImage();
};
