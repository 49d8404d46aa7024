#pragma once
// Feeds a record log (8-byte headers, each followed by its data bytes, as the record logger and the simulated
// car write it) to the store as live records, padded to the 16 bytes the store's entry takes. Returns the count.
#include "KelmController.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

inline size_t replayRecordLog(KelmController& controller, const std::filesystem::path& log)
{
    std::ifstream in(log, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0, count = 0;
    while (at + 8 <= bytes.size()) {
        const size_t length = bytes[at + 1];
        if (at + 8 + length > bytes.size())
            break;
        std::vector<uint8_t> r(bytes.begin() + static_cast<long>(at),
                               bytes.begin() + static_cast<long>(at + 8 + length));
        r.resize(std::max<size_t>(r.size(), 16), 0);
        controller.getDataManager()->unpackData("RealTime", r);
        at += 8 + length;
        ++count;
    }
    return count;
}
