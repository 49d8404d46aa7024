// The resamplers of a sound track, counted rather than timed: a track switching between two formats builds two,
// however fast the machine builds them, and past kMaxKept formats the one used longest ago makes room.
#include "ResamplerCache.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// A sound format a track's frames may come in.
struct Format {
    int channels, rate;
    AVSampleFormat sampleFormat;
};

// Takes the resampler of `f` from `cache`; Ready or not, the resampler (null when not Ready).
ResamplerCache::Result take(ResamplerCache& cache, const Format& f, double soundSeconds, SwrContext*& swr)
{
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, f.channels);
    const ResamplerCache::Result result = cache.take(layout, f.rate, f.sampleFormat, soundSeconds, swr);
    av_channel_layout_uninit(&layout);
    return result;
}

} // namespace

// Pieces joined from two sources: 600 pieces of 10 ms, in two formats at odd rates in turn. Each format's
// resampler is built once and handed out again (the same one) at every switch back.
TEST(ResamplerCache, ATrackSwitchingBetweenTwoFormatsBuildsTwoResamplers)
{
    const Format formats[] = {{1, 44110, AV_SAMPLE_FMT_S16}, {2, 95990, AV_SAMPLE_FMT_FLTP}};
    ResamplerCache cache(1, 48000);
    std::map<int, SwrContext*> first;
    int notReady = 0, another = 0;
    for (int i = 0; i < 600; ++i) {
        SwrContext* swr = nullptr;
        if (take(cache, formats[i % 2], 0.01 * i, swr) != ResamplerCache::Result::Ready || !swr) {
            ++notReady;
            continue;
        }
        another += first.try_emplace(i % 2, swr).first->second != swr;
    }
    EXPECT_EQ(notReady, 0);
    EXPECT_EQ(cache.built(), 2);
    EXPECT_EQ(another, 0) << "takes that were handed another resampler than their format's first";
    EXPECT_EQ(cache.formats(), 2);
}

// kMaxKept formats fill the cache; one more evicts the one used longest ago, not the one built first, and a
// format met again after kMaxKept others is built again.
TEST(ResamplerCache, PastItsSizeTheFormatUsedLongestAgoMakesRoom)
{
    // Two layouts by the ten sample formats below the 64-bit ones, all at one rate so that each is cheap to build.
    std::vector<Format> formats;
    for (int channels : {1, 2})
        for (int sampleFormat = AV_SAMPLE_FMT_U8; sampleFormat < AV_SAMPLE_FMT_S64; ++sampleFormat)
            formats.push_back({channels, 44100, static_cast<AVSampleFormat>(sampleFormat)});
    ASSERT_GT(formats.size(), size_t(ResamplerCache::kMaxKept));

    ResamplerCache cache(1, 48000);
    // A long track: the budget for building is far from reached.
    double seconds = 3600.0;
    const auto use = [&](int index) {
        SwrContext* swr = nullptr;
        EXPECT_EQ(take(cache, formats[size_t(index)], seconds += 0.01, swr), ResamplerCache::Result::Ready)
            << "format " << index;
    };
    for (int i = 0; i < ResamplerCache::kMaxKept; ++i)
        use(i);
    EXPECT_EQ(cache.built(), ResamplerCache::kMaxKept);
    use(0);
    EXPECT_EQ(cache.built(), ResamplerCache::kMaxKept) << "format 0 is kept";
    // Format 1 is now the one used longest ago.
    use(ResamplerCache::kMaxKept);
    EXPECT_EQ(cache.built(), ResamplerCache::kMaxKept + 1);
    use(0);
    EXPECT_EQ(cache.built(), ResamplerCache::kMaxKept + 1) << "format 0, built first but used since, is kept";
    use(1);
    EXPECT_EQ(cache.built(), ResamplerCache::kMaxKept + 2) << "format 1, used before 16 others, is built again";
    EXPECT_EQ(cache.formats(), ResamplerCache::kMaxKept + 1);
}
