/*
 * Hands out one swresample context per input format: take() searches the entries, restarts a match
 * or builds a new context, and reports a refusal with `swr` left null. The contexts belong to the
 * cache until its destructor frees them, so a caller uses the pointer but must not free it.
 */
#include "ResamplerCache.h"

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

ResamplerCache::ResamplerCache(int outChannels, int outRate) : outRate(outRate)
{
    av_channel_layout_default(&outLayout, outChannels);
    entries.reserve(kMaxFormats);
}

ResamplerCache::~ResamplerCache()
{
    for (Entry& e : entries) {
        swr_free(&e.swr);
        av_channel_layout_uninit(&e.layout);
    }
    av_channel_layout_uninit(&outLayout);
}

ResamplerCache::Result ResamplerCache::take(const AVChannelLayout& layout, int rate, int format, SwrContext*& swr)
{
    swr = nullptr;
    for (Entry& e : entries)
        if (e.rate == rate && e.format == format && av_channel_layout_compare(&e.layout, &layout) == 0) {
            // Closing drops the samples it held from the last time; the filter stays.
            swr_close(e.swr);
            if (swr_init(e.swr) < 0)
                return Result::Failed;
            swr = e.swr;
            return Result::Ready;
        }
    if (rate > kMaxRate)
        return Result::RateRefused;
    // Checked after the search, so a format already held is still served when all eight places are
    // taken.
    if (static_cast<int>(entries.size()) >= kMaxFormats)
        return Result::TooManyFormats;
    Entry e;
    // The library copies the layouts it is given; it takes them unqualified all the same.
    if (layout.nb_channels <= 0 || rate <= 0 || format < 0 || format >= AV_SAMPLE_FMT_NB ||
        swr_alloc_set_opts2(&e.swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, const_cast<AVChannelLayout*>(&layout),
                            static_cast<AVSampleFormat>(format), rate, 0, nullptr) != 0 ||
        swr_init(e.swr) < 0 || av_channel_layout_copy(&e.layout, &layout) < 0) {
        swr_free(&e.swr);
        av_channel_layout_uninit(&e.layout);
        return Result::Failed;
    }
    e.rate = rate;
    e.format = format;
    // A shallow copy: Entry has no destructor, so the context and the layout now belong to the
    // vector and `e` frees nothing.
    entries.push_back(e);
    swr = e.swr;
    return Result::Ready;
}
