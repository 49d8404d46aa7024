/*
 * Gives out a resampler that starts afresh for the format asked for, converting to interleaved
 * float at the one output layout and rate fixed at construction. take looks among the kept entries
 * first; only a format not found there must pass the rate limit, the time budget and the argument
 * check before it is built. Each build adds its processor time to buildSeconds, which the next
 * budget check reads.
 */
#include "ResamplerCache.h"

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <ctime>

namespace {

// The calling thread's processor time in seconds.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

ResamplerCache::ResamplerCache(int outChannels, int outRate) : outRate(outRate)
{
    av_channel_layout_default(&outLayout, outChannels);
    entries.reserve(kMaxKept);
}

ResamplerCache::~ResamplerCache()
{
    for (Entry& e : entries)
        release(e);
    av_channel_layout_uninit(&outLayout);
}

void ResamplerCache::release(Entry& e)
{
    swr_free(&e.swr);
    av_channel_layout_uninit(&e.layout);
}

ResamplerCache::Result ResamplerCache::take(const AVChannelLayout& layout, int rate, int format, double soundSeconds,
                                            SwrContext*& swr)
{
    swr = nullptr;
    for (Entry& e : entries)
        if (e.rate == rate && e.format == format && av_channel_layout_compare(&e.layout, &layout) == 0) {
            e.lastUse = ++uses;
            // Closing drops the samples it held from the last time; the filter stays.
            swr_close(e.swr);
            if (swr_init(e.swr) < 0)
                return Result::Failed;
            swr = e.swr;
            return Result::Ready;
        }
    if (rate > kMaxRate)
        return Result::RateRefused;
    // The time already spent is compared, as this build's own cost is not known yet: after 10
    // minutes of sound, up to 0.25 + 0.1 * 600 / 60 = 1.25 s may have gone and one more build
    // still starts.
    if (buildSeconds > kFreeBuildSeconds + kBuildSecondsPerMinute * std::max(0.0, soundSeconds) / 60.0)
        return Result::OverBudget;
    if (layout.nb_channels <= 0 || rate <= 0 || format < 0 || format >= AV_SAMPLE_FMT_NB)
        return Result::Failed;
    if (static_cast<int>(entries.size()) >= kMaxKept) {
        // The one used longest ago makes room.
        auto oldest = std::min_element(entries.begin(), entries.end(),
                                       [](const Entry& a, const Entry& b) { return a.lastUse < b.lastUse; });
        release(*oldest);
        entries.erase(oldest);
    }
    const double started = threadSeconds();
    Entry e;
    // The library copies the layouts it is given; it takes them unqualified all the same.
    const bool built = swr_alloc_set_opts2(&e.swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate,
                                           const_cast<AVChannelLayout*>(&layout), static_cast<AVSampleFormat>(format),
                                           rate, 0, nullptr) == 0 &&
                       swr_init(e.swr) >= 0 && av_channel_layout_copy(&e.layout, &layout) >= 0;
    // Added before the outcome is looked at, so failed builds use up the budget too.
    buildSeconds += threadSeconds() - started;
    if (!built) {
        release(e);
        return Result::Failed;
    }
    ++buildCount;
    // Layouts of other orders are entered with mask 0, so two of them with equal channel count,
    // rate and format count as one.
    formatsMet.insert({layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0, layout.nb_channels, rate, format});
    e.rate = rate;
    e.format = format;
    e.lastUse = ++uses;
    // Entry frees nothing by itself, so this plain copy takes over the resampler and the layout,
    // and e must not be released afterwards.
    entries.push_back(e);
    swr = e.swr;
    return Result::Ready;
}
