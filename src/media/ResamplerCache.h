#pragma once
// The resamplers of one sound track, one for each format (channel layout, rate, sample format) its frames come
// in, all to one output format. A track may switch between two formats thousands of times (pieces joined from two
// sources), and building a resampler's filter costs up to tens of milliseconds at odd rates, so each is built
// once and kept (the kMaxKept used last).
//
// What is bounded is the cost, not the number of formats: a track may change between as many formats as it
// likes, but the time spent building resamplers is at most kFreeBuildSeconds plus kBuildSecondsPerMinute for
// each minute of sound read so far. A real recording with a format change every few seconds stays far within
// it; a small file whose every frame states a rate of its own (which once took minutes to set up) reaches it
// soon, and the caller keeps the sound before it. The time is the reading thread's own processor time, so a
// busy machine does not make a track more likely to be refused. A rate above kMaxRate is refused before its
// resampler is built: the filter grows with the ratio of the rates, to gigabytes and seconds in one call at
// hundreds of megahertz.
#include <compare>
#include <cstdint>
#include <set>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct SwrContext;

class ResamplerCache {
public:
    // Each holds its filter: up to about 2 MB at the highest rates, a few hundred KB at the usual ones.
    static constexpr int kMaxKept = 16;
    // Studio recorders go to 768 kHz.
    static constexpr int kMaxRate = 768000;
    static constexpr double kFreeBuildSeconds = 0.25;
    static constexpr double kBuildSecondsPerMinute = 0.1;

    enum class Result { Ready, RateRefused, OverBudget, Failed };

    ResamplerCache(int outChannels, int outRate);
    ~ResamplerCache();
    ResamplerCache(const ResamplerCache&) = delete;
    ResamplerCache& operator=(const ResamplerCache&) = delete;

    // The resampler of frames in this format, started afresh (its filter kept), in `swr`; `soundSeconds` is how
    // much sound the track has given so far. The resampler stays valid until the next call.
    Result take(const AVChannelLayout& layout, int rate, int format, double soundSeconds, SwrContext*& swr);
    // The formats resamplers were built for so far, and the resamplers built (a format met again after its
    // resampler made room is built again).
    int formats() const { return static_cast<int>(formatsMet.size()); }
    int built() const { return buildCount; }

private:
    struct Entry {
        SwrContext* swr = nullptr;
        AVChannelLayout layout{};
        int rate = 0, format = -1;
        uint64_t lastUse = 0;
    };
    struct Format {
        uint64_t channelMask;
        int channels, rate, format;
        auto operator<=>(const Format&) const = default;
    };

    static void release(Entry& e);

    AVChannelLayout outLayout{};
    const int outRate;
    std::vector<Entry> entries;
    std::set<Format> formatsMet;
    uint64_t uses = 0;
    int buildCount = 0;
    double buildSeconds = 0.0;
};
