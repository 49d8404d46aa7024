#pragma once
// Frame-coded media (TestMedia) whose picture stamps are damaged in the file's own bytes (DamagedStamps), made once
// per test program.
#include "DamagedStamps.h"
#include "TestMedia.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct DamagedMedia {
    // keyGroups(25, 30, 250, container) (key pictures at 0, 10 and 20 s; MP4 without an edit list) with the stamps
    // of `pictures` (numbered in showing order) moved by `seconds` where the container keeps them: a composition
    // offset in MP4, both stamps in MPEG-TS, the block's time in Matroska.
    static std::string movedStamps(const std::string& container, const std::vector<int>& pictures, double seconds)
    {
        // MP4 without an edit list, which would leave out a first picture stamped late.
        const std::string source =
            container == "mp4"
                ? TestMedia::make("groups_25_30_250_no_edits.mp4",
                                  "-i '" + TestMedia::keyGroups(25, 30, 250, "mp4") + "' -c copy -use_editlist 0")
                : TestMedia::keyGroups(25, 30, 250, container);
        std::string name = "moved";
        for (const int p : pictures)
            name += "_" + std::to_string(p);
        name += "_" + std::to_string(std::lround(seconds * 1000)) + "." + container;
        return TestMedia::madeOnce(name, [&](const std::string& file) {
            const std::vector<int64_t> stamps = damagedstamps::shownStamps(source);
            std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
            for (const int picture : pictures) {
                const int decoded = damagedstamps::decodedAs(source, picture);
                if (container == "mp4")
                    damagedstamps::mp4CompositionOffset(file, decoded, seconds, true);
                else if (container == "ts")
                    damagedstamps::mpegtsShift(file, decoded, seconds);
                else
                    damagedstamps::matroskaStamp(file, decoded,
                                                 stamps[static_cast<size_t>(picture)] / 1000.0 + seconds);
            }
        });
    }
    // keyGroups(25, 20, 50, container, bPictures) (key pictures every 2 s) with `count` pictures from picture `first`
    // (numbered in showing order, up to the last one) stamped `seconds` late alike: the blocks' times in Matroska,
    // the PES headers in MPEG-TS.
    static std::string movedRun(const std::string& container, bool bPictures, int first, int count, double seconds)
    {
        const std::string source = TestMedia::keyGroups(25, 20, 50, container, bPictures);
        const std::string name = std::string("run") + (bPictures ? "" : "_no_b") + "_" + std::to_string(first) + "_" +
                                 std::to_string(count) + "_" + std::to_string(std::lround(seconds * 1000)) + "." +
                                 container;
        return TestMedia::madeOnce(name, [&](const std::string& file) {
            // The source's packets, listed once for all its runs.
            static std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> listed;
            if (!listed.count(source))
                listed[source] = damagedstamps::picturePackets(source);
            const std::vector<std::pair<int64_t, int64_t>>& packets = listed[source];
            std::vector<int64_t> shown;
            for (const auto& p : packets)
                shown.push_back(p.first);
            std::sort(shown.begin(), shown.end());
            // The run's pictures where the file stores them.
            std::vector<int> stored;
            for (size_t i = 0; i < packets.size(); ++i) {
                const auto at = std::lower_bound(shown.begin(), shown.end(), packets[i].first) - shown.begin();
                if (at >= first && at < first + count)
                    stored.push_back(static_cast<int>(i));
            }
            std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
            if (container == "ts")
                damagedstamps::mpegtsShift(file, stored, seconds);
            else
                damagedstamps::matroskaShift(file, stored, seconds);
        });
    }
    // keyGroups(30, 10, 30, container) with the stamp of picture 42 (a P-picture, 1.4 s) damaged where the container
    // keeps it: 0 in Matroska, both its stamps 60 s earlier in MPEG-TS, a composition offset of -100 s in MP4.
    static constexpr int kDamagedPicture = 42;
    static std::string damagedStamp(const std::string& container)
    {
        const std::string source = TestMedia::keyGroups(30, 10, 30, container);
        return TestMedia::madeOnce("damaged_stamp." + container, [&](const std::string& file) {
            std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
            const int picture = damagedstamps::decodedAs(source, kDamagedPicture);
            if (container == "mkv")
                damagedstamps::matroskaStamp(file, picture, 0.0);
            else if (container == "ts")
                damagedstamps::mpegtsShift(file, picture, -60.0);
            else
                damagedstamps::mp4CompositionOffset(file, picture, -100.0);
        });
    }
};
