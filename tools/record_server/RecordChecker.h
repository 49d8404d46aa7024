#pragma once
// Checks what a sharing peer sends: every data frame one well-formed record, every compressed frame a
// batch that inflates within 14400 bytes into at most 200 whole records of at most 64 data bytes, and
// record times strictly increasing.
#include <cstdint>
#include <mutex>
#include <string>

#include "Packet.h"

class RecordChecker {
public:
    struct Summary {
        uint64_t frames = 0, dataFrames = 0, batches = 0, otherFrames = 0;
        uint64_t records = 0, errors = 0, backwards = 0;
        std::string firstError;
    };

    void onPacket(const Packet& packet);
    Summary summary() const;

private:
    void checkRecord(const uint8_t* record);
    void fail(const std::string& what);

    mutable std::mutex mutex;
    Summary totals;
    bool haveTime = false;
    uint32_t lastTime = 0;
};
