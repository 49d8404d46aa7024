#pragma once
// Records to serve: read from a candump log or a record log, or generated. Times are re-based so the
// stream starts at 0 ms and every record is strictly later than the one before, also across the seam
// when a file is played again from its start.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CarSimulator.h"

class RecordSource {
public:
    // busOverride < 0 takes the bus from the trailing digits of each line's interface name.
    static std::unique_ptr<RecordSource> fromCandump(const std::string& path, int busOverride, std::string* error);
    // Records back to back, each an 8-byte header and as many data bytes as its length byte says.
    static std::unique_ptr<RecordSource> fromRecordLog(const std::string& path, std::string* error);
    // Endless synthetic traffic of 16 messages on bus 1, times following the given rate (0: 1 ms apart).
    static std::unique_ptr<RecordSource> generator(double recordsPerSecond);
    // The simulated car; it ends after `seconds` of simulated time (never when 0). Its times are the
    // simulation's own, not re-based: records of one millisecond share its time stamp.
    static std::unique_ptr<RecordSource> simulator(const CarSimulator::Options& options, double seconds,
                                                   std::string* error);
    // Bytes that the whole of a simulation of known length makes, about; 0 for every other source.
    double expectedBytes() const;
    // Records carry the times at which they are due (a simulation), rather than only an order.
    bool timed() const { return car != nullptr; }

    void setLoop(bool loop) { looping = loop; }
    size_t fileRecords() const { return records.size(); }
    size_t skippedLines() const { return skipped; }
    // The next record; false at the end of a file that is not looped.
    bool next(std::vector<uint8_t>& record);

private:
    struct Stored {
        int64_t timeMs;
        std::vector<uint8_t> bytes;
    };
    uint32_t rebase(int64_t originalMs);

    std::vector<Stored> records;
    std::unique_ptr<CarSimulator> car;
    int64_t endMs = 0;
    bool generating = false;
    double period = 1.0;
    bool looping = false;
    size_t index = 0;
    uint64_t generated = 0;
    size_t skipped = 0;
    bool started = false;
    int64_t first = 0;
    int64_t shift = 0;
    int64_t last = -1;
};
