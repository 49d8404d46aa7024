/*
 * Parses one DBC text on first use and hands out its signals by message id and name, so tests
 * decode against real definitions. The record builder lays out matching input: an 8-byte header
 * followed by the data bytes at the offsets the DBC counts from.
 */
#pragma once
// A small DBC network shared by the signal tests, and a helper to build 16-byte records.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "dbc/Dbc.h"

// In `0|16@1+ (0.1,0)` the signal starts at bit 0, is 16 bits long, little-endian and unsigned,
// and is scaled by 0.1. Tests rely on these positions: Temp at bit 56 is data byte 7.
inline const char* kSignalTestDbc = R"(VERSION ""
BU_: VCU
BO_ 256 Motor: 8 VCU
 SG_ Speed : 0|16@1+ (0.1,0) [0|6553.5] "km/h" VCU
 SG_ Torque : 16|8@1- (1,0) [-128|127] "Nm" VCU
 SG_ Temp : 56|8@1+ (1,0) [0|255] "C" VCU
BO_ 257 Muxed: 8 VCU
 SG_ Mux M : 0|8@1+ (1,0) [0|255] "" VCU
 SG_ A m0 : 8|8@1+ (1,0) [0|255] "" VCU
 SG_ B m1 : 8|8@1+ (1,0) [0|255] "" VCU
BO_ 512 Cells: 9 VCU
 SG_ Index : 0|8@1+ (1,0) [0|255] "" VCU
 SG_ D0 : 8|8@1+ (1,0) [0|255] "" VCU
 SG_ D1 : 16|8@1+ (1,0) [0|255] "" VCU
 SG_ D2 : 24|8@1+ (1,0) [0|255] "" VCU
 SG_ D3 : 32|8@1+ (1,0) [0|255] "" VCU
 SG_ D4 : 40|8@1+ (1,0) [0|255] "" VCU
 SG_ D5 : 48|8@1+ (1,0) [0|255] "" VCU
 SG_ D6 : 56|8@1+ (1,0) [0|255] "" VCU
 SG_ D7 : 64|8@1+ (1,0) [0|255] "" VCU
BO_ 513 Odd: 8 VCU
 SG_ Index : 0|8@1+ (1,0) [0|255] "" VCU
 SG_ P : 8|12@1+ (1,0) [0|4095] "" VCU
 SG_ Q : 20|12@1+ (1,0) [0|4095] "" VCU
 SG_ R : 32|8@1+ (1,0) [0|255] "" VCU
BO_ 514 Flags: 8 VCU
 SG_ Mode : 0|8@1+ (1,0) [0|3] "" VCU
 SG_ VCU_StatusWord : 8|8@1+ (1,0) [0|255] "" VCU
 SG_ Voltage : 16|16@1+ (0.1,0) [0|100] "V" VCU
 SG_ Rpm : 32|16@1+ (1,0) [0|10000] "rpm" VCU
 SG_ Inv_statusword : 48|8@1+ (1,0) [0|255] "" VCU
VAL_ 514 Mode 0 "Off" 1 "On" ;
VAL_ 514 VCU_StatusWord 1 "A" 2 "B" 4 "!C" ;
VAL_ 514 Inv_statusword 1 "!A" 2 "B" ;
)";

inline const dbc::Network& testNetwork()
{
    // Built once and kept until the program ends, so signal pointers taken from it stay valid in
    // every test.
    static std::unique_ptr<dbc::Network> net = dbc::Network::loadFromString(kSignalTestDbc, "test.dbc");
    return *net;
}

inline const dbc::Signal* testSignal(uint32_t id, const char* name)
{
    // The id must be one of the messages above, as the message found is used without a check.
    return testNetwork().findMessage(id)->findSignal(name);
}

// A record: header (bus 0, `length`, id, time 0) and data bytes, padded with zeros to 16 bytes.
inline std::array<uint8_t, 16> record(uint16_t id, uint8_t length, std::initializer_list<uint8_t> data)
{
    // The header takes 8 of the 16 bytes, which leaves room for at most 8 data bytes.
    std::array<uint8_t, 16> r{};
    r[1] = length;
    r[2] = static_cast<uint8_t>(id);
    r[3] = static_cast<uint8_t>(id >> 8);
    size_t i = 8;
    for (uint8_t b : data)
        r[i++] = b;
    return r;
}
