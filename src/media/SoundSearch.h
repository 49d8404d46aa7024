#pragma once
// Sync Audio's search: where a short sound (the RTD sound) is heard in a video's sound track, in seconds of the
// video's timeline. The track is read as the playback reads it (from the first picture, on its stamps), so a time
// found here is the time the panel shows that sound at.
#include <functional>
#include <string>
#include <vector>

namespace SoundSearch {

// How alike the track must be to the sound, against the best match, and how far apart two finds lie at least.
constexpr float kThreshold = 0.7f;
constexpr double kMinDistanceSeconds = 2.0;

struct Result {
    // Both files were read (the video's sound at least in part).
    bool read = false;
    std::vector<double> times;
    // Why a file was not read, or what was left out of the video's sound.
    std::string note;
};

// `cancelled` is asked between packets and between blocks of the search; once it says true the result is empty.
Result find(const std::string& videoPath, const std::string& soundPath, const std::function<bool()>& cancelled);

} // namespace SoundSearch
