/*
 * Turns decoded sound frames into interleaved float at the output's channels and rate, appended to
 * one growing track. A frame's layout, rate and sample format select the resampler, the placement
 * then asks for silence or for frames to be dropped, and only after that is the frame itself
 * converted. Frames to be dropped are kept as a debt in `skip`, which the conversion loop pays off
 * from whatever comes out next. The resampler holds back some samples, so its tail is drained
 * before it is replaced or silence is put in.
 */
#include "FrameConverter.h"

#include "SampleBlocks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

// `limits` and `out` are kept as references, so both must outlive the converter.
FrameConverter::FrameConverter(const FFmpegAudioExtractor::Limits& limits, size_t maxFloats, SampleBlocks& out)
    : limits(limits), maxFloats(maxFloats), out(out), resamplers(limits.channels, limits.sampleRate),
      placement(limits.sampleRate)
{
}

FrameConverter::~FrameConverter() { av_channel_layout_uninit(&inLayout); }

int FrameConverter::rateOf(const AVFrame* frame, const AVCodecContext* codec)
{
    return frame->sample_rate > 0 ? frame->sample_rate : codec->sample_rate;
}

FrameConverter::Append FrameConverter::convert(const AVFrame* frame, const AVCodecContext* codec,
                                               const SoundPlacement::Stamp& stamp,
                                               std::span<const SoundPlacement::Stamp> after, bool last)
{
    AVChannelLayout layout{};
    const AVChannelLayout& stated = frame->ch_layout.nb_channels > 0 ? frame->ch_layout : codec->ch_layout;
    // The channel count is kept, so the resampler still reads just the planes the frame has.
    if (stated.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&stated) == 0)
        av_channel_layout_default(&layout, stated.nb_channels);
    else if (av_channel_layout_copy(&layout, &stated) < 0)
        return Append::Failed;
    const int rate = rateOf(frame, codec);
    const int format = frame->format >= 0 ? frame->format : codec->sample_fmt;
    Append result = Append::Done;
    if (!swr || rate != inRate || format != inFormat || av_channel_layout_compare(&layout, &inLayout) != 0)
        result = setUp(layout, rate, format);
    av_channel_layout_uninit(&layout);
    if (result == Append::Done)
        result = place(stamp, after, last);
    if (result != Append::Done)
        return result;
    // `extended_data` lists all planes, even of planar sound with more channels than `data` has
    // room for.
    return drain(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
}

FrameConverter::Append FrameConverter::flush() { return swr ? drain(nullptr, 0) : Append::Done; }

// Output frames: made so far, and those the resampler holds, less those still to be dropped.
int64_t FrameConverter::position() const
{
    // In stereo, 96000 floats in the track, 20 frames held and 100 to drop give 48000 + 20 - 100 =
    // 47920.
    const int64_t held = swr ? swr_get_delay(swr, limits.sampleRate) : 0;
    return static_cast<int64_t>(out.size() / static_cast<size_t>(limits.channels)) + held - skip;
}

double FrameConverter::trackSeconds() const
{
    return static_cast<double>(out.size()) / static_cast<double>(limits.channels) / limits.sampleRate;
}

double FrameConverter::soundSeconds() const { return static_cast<double>(soundFrames) / limits.sampleRate; }

// Output frames the track still has room for.
size_t FrameConverter::roomFrames() const
{
    // The comparison comes first because the unsigned subtraction would wrap once the track is
    // full.
    return maxFloats > out.size() ? (maxFloats - out.size()) / static_cast<size_t>(limits.channels) : 0;
}

// Drops the next output frames, or puts silence in after the resampler's tail, as SoundPlacement says.
FrameConverter::Append FrameConverter::place(const SoundPlacement::Stamp& stamp,
                                             std::span<const SoundPlacement::Stamp> after, bool last)
{
    int64_t frames = placement.place(stamp, after, last, position());
    if (frames < 0) {
        skip -= frames;
        return Append::Done;
    }
    // Silence first cancels a pending drop: with 300 to drop and 500 wanted, 200 frames of silence
    // remain. Past the check below `skip` is therefore zero, and the tail goes out whole.
    const int64_t undone = std::min(skip, frames);
    skip -= undone;
    frames -= undone;
    if (frames == 0)
        return Append::Done;
    // The held samples come before the silence; the resampler then starts afresh, its filter kept.
    const Append tail = flush();
    if (tail != Append::Done)
        return tail;
    swr_close(swr);
    if (swr_init(swr) < 0)
        return Append::Failed;
    // Checked after the tail, which has used some of the room.
    if (static_cast<uint64_t>(frames) > roomFrames())
        return Append::TooLong;
    out.appendSilence(static_cast<size_t>(frames) * static_cast<size_t>(limits.channels));
    return Append::Done;
}

FrameConverter::Append FrameConverter::setUp(const AVChannelLayout& layout, int rate, int format)
{
    // Must run while `swr` and `inRate` still describe the old format.
    const Append tail = flush();
    if (tail != Append::Done)
        return tail;
    // A refusal below leaves no resampler, so `flush` does nothing and the next frame comes here
    // again.
    swr = nullptr;
    av_channel_layout_uninit(&inLayout);
    switch (resamplers.take(layout, rate, format, soundSeconds(), swr)) {
    case ResamplerCache::Result::Ready: break;
    case ResamplerCache::Result::RateRefused: refused = rate; return Append::RateRefused;
    case ResamplerCache::Result::OverBudget: return Append::OverBudget;
    case ResamplerCache::Result::Failed: swr = nullptr; return Append::Failed;
    }
    if (av_channel_layout_copy(&inLayout, &layout) < 0) {
        swr = nullptr;
        return Append::Failed;
    }
    inRate = rate;
    inFormat = format;
    return Append::Done;
}

// Converts `inCount` samples (none and a null `in` flush the resampler), then whatever the resampler still
// holds, a chunk at a time. Refuses, before converting anything, input whose output would pass the bound.
FrameConverter::Append FrameConverter::drain(const uint8_t** in, int inCount)
{
    const size_t channels = static_cast<size_t>(limits.channels);
    // 1024 samples at 44100 Hz with no delay make 1114.6 frames at 48000 Hz, rounded up to 1115.
    const int64_t expected =
        av_rescale_rnd(swr_get_delay(swr, inRate) + inCount, limits.sampleRate, inRate, AV_ROUND_UP);
    if (expected > 0 && static_cast<uint64_t>(expected) > roomFrames())
        return Append::TooLong;
    chunk.resize(static_cast<size_t>(kChunkFrames) * channels);
    // Later passes give no new input but keep `in` as it was: non-null, it only fetches buffered
    // output and does not flush the filter.
    for (int count = inCount;; count = 0) {
        if (limits.shouldStop && limits.shouldStop())
            return Append::Stopped;
        auto* dst = reinterpret_cast<uint8_t*>(chunk.data());
        const int got = swr_convert(swr, &dst, kChunkFrames, in, count);
        if (got < 0)
            return Append::Failed;
        // With 300 to drop and 1000 received, 700 are kept, starting 600 floats into a stereo
        // chunk.
        const int64_t dropped = std::min<int64_t>(skip, got);
        skip -= dropped;
        const size_t kept = static_cast<size_t>(got - dropped);
        if (kept > roomFrames())
            return Append::TooLong;
        out.append(chunk.data() + static_cast<size_t>(dropped) * channels, kept * channels);
        soundFrames += static_cast<int64_t>(kept);
        // A chunk not filled means nothing more is ready: 40000 frames come as 32768, then 7232.
        if (got < kChunkFrames)
            return Append::Done;
    }
}
