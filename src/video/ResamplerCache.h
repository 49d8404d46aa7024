#pragma once
// The resamplers of one sound track, one for each format (channel layout, rate, sample format) its frames come
// in, all to one output format. A track may switch between two formats thousands of times (pieces joined from two
// sources), and building a resampler's filter costs up to tens of milliseconds at odd rates, so each is built
// once and kept for the whole track. No recorder writes more than a few formats into one track: past
// kMaxFormats the track is refused, which bounds what a track whose every frame states a rate of its own can
// cost (without it, hundreds of odd rates took minutes to set up). A rate above kMaxRate is refused before its
// resampler is built: the filter grows with the ratio of the rates, to gigabytes and seconds in one call at
// hundreds of megahertz.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct SwrContext;

class ResamplerCache {
public:
    static constexpr int kMaxFormats = 8;
    // Studio recorders go to 768 kHz.
    static constexpr int kMaxRate = 768000;

    enum class Result { Ready, RateRefused, TooManyFormats, Failed };

    ResamplerCache(int outChannels, int outRate);
    ~ResamplerCache();
    ResamplerCache(const ResamplerCache&) = delete;
    ResamplerCache& operator=(const ResamplerCache&) = delete;

    // The resampler of frames in this format, started afresh (its filter kept), in `swr`.
    Result take(const AVChannelLayout& layout, int rate, int format, SwrContext*& swr);
    // Resamplers built so far: one per format met, never more than kMaxFormats.
    int builds() const { return static_cast<int>(entries.size()); }

private:
    struct Entry {
        SwrContext* swr = nullptr;
        AVChannelLayout layout{};
        int rate = 0, format = -1;
    };

    AVChannelLayout outLayout{};
    const int outRate;
    std::vector<Entry> entries;
};
