#include "FrameConverter.h"

#include "SampleBlocks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

static_assert(SoundPlacement::kHighestRate == ResamplerCache::kMaxRate,
              "a frame held has at least one sample at a rate read");

namespace {

// The samples of `seconds` of the output.
size_t floatsOf(double seconds, const FFmpegAudioExtractor::Limits& limits)
{
    return static_cast<size_t>(std::max(seconds, 0.0) * limits.sampleRate) * static_cast<size_t>(limits.channels);
}

} // namespace

FrameConverter::FrameConverter(const FFmpegAudioExtractor::Limits& limits, SampleBlocks& out)
    : limits(limits), maxSoundFloats(floatsOf(limits.maxSeconds, limits)),
      maxSpanFloats(floatsOf(FFmpegAudioExtractor::kMaxSpanSeconds, limits)), out(out),
      resamplers(limits.channels, limits.sampleRate), placement(limits.sampleRate)
{
}

FrameConverter::~FrameConverter() { av_channel_layout_uninit(&inLayout); }

int FrameConverter::rateOf(const AVFrame* frame, const AVCodecContext* codec)
{
    return frame->sample_rate > 0 ? frame->sample_rate : codec->sample_rate;
}

FrameConverter::Append FrameConverter::hold(const AVFrame* frame, const AVCodecContext* codec,
                                            const SoundPlacement::Stamp& stamp)
{
    AVChannelLayout layout{};
    const AVChannelLayout& stated = frame->ch_layout.nb_channels > 0 ? frame->ch_layout : codec->ch_layout;
    if (stated.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&stated) == 0)
        av_channel_layout_default(&layout, stated.nb_channels);
    else if (av_channel_layout_copy(&layout, &stated) < 0)
        return Append::Failed;
    const int rate = rateOf(frame, codec);
    const int format = frame->format >= 0 ? frame->format : codec->sample_fmt;
    Append result = Append::Done;
    if (!swr || rate != inRate || format != inFormat || av_channel_layout_compare(&layout, &inLayout) != 0) {
        result = convertGathered();
        if (result == Append::Done)
            result = setUp(layout, rate, format);
    }
    av_channel_layout_uninit(&layout);
    if (result != Append::Done)
        return result;
    // A frame that goes on from the run before joins it, and its sound follows that run's; one that does not starts
    // a run, after the sound of the run before.
    const bool starts = !ahead.goesOn(stamp);
    if (starts && (result = convertGathered()) != Append::Done)
        return result;
    ahead.push(stamp);
    if (starts) {
        held.push_back({unowned + swr_get_delay(swr, limits.sampleRate), unowned});
        unowned = 0;
    }
    if (frame->nb_samples < kGatherSamples) {
        gather(frame);
        if (gatheredSamples >= kGatherSamples)
            result = convertGathered();
    } else if ((result = convertGathered()) == Append::Done) {
        result = drain(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }
    if (limits.tally) {
        limits.tally->decodedSeconds += stamp.length;
        ++limits.tally->decodedFrames;
        limits.tally->mostRunsHeld = std::max(limits.tally->mostRunsHeld, held.size());
        limits.tally->mostBytesHeld = std::max(limits.tally->mostBytesHeld, heldFloats * sizeof(float));
    }
    return result;
}

void FrameConverter::gather(const AVFrame* frame)
{
    const auto sampleFormat = static_cast<AVSampleFormat>(inFormat);
    const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
    const size_t planes = planar ? static_cast<size_t>(inLayout.nb_channels) : 1;
    const size_t bytes = static_cast<size_t>(frame->nb_samples) *
                         static_cast<size_t>(av_get_bytes_per_sample(sampleFormat)) *
                         (planar ? 1 : static_cast<size_t>(inLayout.nb_channels));
    gathered.resize(planes);
    for (size_t p = 0; p < planes; ++p)
        gathered[p].insert(gathered[p].end(), frame->extended_data[p], frame->extended_data[p] + bytes);
    gatheredSamples += frame->nb_samples;
}

FrameConverter::Append FrameConverter::convertGathered()
{
    if (gatheredSamples == 0)
        return Append::Done;
    std::vector<const uint8_t*> planes;
    for (const std::vector<uint8_t>& plane : gathered)
        planes.push_back(plane.data());
    const Append result = drain(planes.data(), gatheredSamples);
    for (std::vector<uint8_t>& plane : gathered)
        plane.clear();
    gatheredSamples = 0;
    return result;
}

FrameConverter::Append FrameConverter::placeFirst()
{
    if (held.empty())
        return Append::Done;
    // The first run's sound whole.
    if (held.size() == 1) {
        const Append gatheredSound = convertGathered();
        if (gatheredSound != Append::Done)
            return gatheredSound;
    }
    const Held first = held.front();
    int64_t frames = placement.place(ahead.first(), ahead.after(), ending, firstPosition());
    held.pop_front();
    ahead.pop();
    if (frames < 0) {
        skip -= frames;
        return move(first.frames);
    }
    const int64_t undone = std::min(skip, frames);
    skip -= undone;
    frames -= undone;
    if (frames == 0)
        return move(first.frames);
    // The end of the frame before comes before the silence.
    const Append before = move(std::min(first.lead, first.frames));
    if (before != Append::Done)
        return before;
    // A gap's silence takes no memory: it counts against the track's span, not its sound.
    if (static_cast<uint64_t>(frames) > spanRoomFrames())
        return Append::PastSpan;
    out.appendSilence(static_cast<size_t>(frames) * static_cast<size_t>(limits.channels));
    silenceFloats += static_cast<size_t>(frames) * static_cast<size_t>(limits.channels);
    return move(first.frames - std::min(first.lead, first.frames));
}

FrameConverter::Append FrameConverter::finish()
{
    Append result = convertGathered();
    if (result == Append::Done)
        result = flush();
    ending = true;
    while (result == Append::Done && !held.empty())
        result = placeFirst();
    if (result == Append::Done && unowned > 0) {
        result = move(unowned);
        unowned = 0;
    }
    return result;
}

FrameConverter::Append FrameConverter::move(int64_t frames)
{
    const size_t channels = static_cast<size_t>(limits.channels);
    size_t floats = static_cast<size_t>(std::max<int64_t>(frames, 0)) * channels;
    while (floats > 0 && !heldSound.empty()) {
        const std::vector<float>& piece = heldSound.front();
        size_t n = std::min(floats, piece.size() - heldOffset);
        // Asked about as often as the conversion asks, however much a frame holds.
        if (movedSinceAsked >= static_cast<size_t>(kChunkFrames) * channels) {
            if (limits.shouldStop && limits.shouldStop())
                return Append::Stopped;
            movedSinceAsked = 0;
        }
        n = std::min(n, static_cast<size_t>(kChunkFrames) * channels - movedSinceAsked);
        const size_t dropped = std::min(static_cast<size_t>(skip) * channels, n);
        skip -= static_cast<int64_t>(dropped / channels);
        out.append(piece.data() + heldOffset + dropped, n - dropped);
        movedSinceAsked += n - dropped;
        heldOffset += n;
        heldFloats -= n;
        floats -= n;
        if (heldOffset == piece.size()) {
            heldSound.pop_front();
            heldOffset = 0;
        }
    }
    return Append::Done;
}

double FrameConverter::trackSeconds() const
{
    return static_cast<double>(out.size()) / static_cast<double>(limits.channels) / limits.sampleRate;
}

double FrameConverter::soundSeconds() const { return static_cast<double>(soundFrames) / limits.sampleRate; }

int64_t FrameConverter::firstPosition() const
{
    return held.empty()
               ? 0
               : static_cast<int64_t>(out.size() / static_cast<size_t>(limits.channels)) + held.front().lead - skip;
}

size_t FrameConverter::soundRoomFrames() const
{
    const size_t used = out.size() - silenceFloats + heldFloats;
    return maxSoundFloats > used ? (maxSoundFloats - used) / static_cast<size_t>(limits.channels) : 0;
}

size_t FrameConverter::spanRoomFrames() const
{
    const size_t used = out.size() + heldFloats;
    return maxSpanFloats > used ? (maxSpanFloats - used) / static_cast<size_t>(limits.channels) : 0;
}

FrameConverter::Append FrameConverter::roomFor(uint64_t frames) const
{
    if (frames > soundRoomFrames())
        return Append::TooLong;
    return frames > spanRoomFrames() ? Append::PastSpan : Append::Done;
}

FrameConverter::Append FrameConverter::setUp(const AVChannelLayout& layout, int rate, int format)
{
    const Append tail = flush();
    if (tail != Append::Done)
        return tail;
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
// holds, a chunk at a time, into the held sound. Refuses, before converting anything, input whose output would
// pass the bound.
//
// The samples are given to the resampler kSliceFrames at a time: given a whole frame it takes in all that does not
// fit the chunk, and copies it, as planar float, into buffers of the whole frame's size. One frame of 20 s of 8
// channels of 32 bits at 192 kHz (123 MB) then took four more copies of itself; in slices it takes a few of the
// slice's size.
FrameConverter::Append FrameConverter::drain(const uint8_t** in, int inCount)
{
    const size_t channels = static_cast<size_t>(limits.channels);
    const int64_t expected =
        av_rescale_rnd(swr_get_delay(swr, inRate) + inCount, limits.sampleRate, inRate, AV_ROUND_UP);
    if (const Append room = roomFor(static_cast<uint64_t>(std::max<int64_t>(expected, 0))); room != Append::Done)
        return room;
    chunk.resize(static_cast<size_t>(kChunkFrames) * channels);
    const auto format = static_cast<AVSampleFormat>(inFormat);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    // Where the next slice starts in each plane: one plane of all channels, or one plane a channel.
    slice.assign(in, in + (in ? (planar ? inLayout.nb_channels : 1) : 0));
    const size_t sampleBytes =
        static_cast<size_t>(av_get_bytes_per_sample(format)) * (planar ? 1 : static_cast<size_t>(inLayout.nb_channels));
    for (int left = inCount;;) {
        const int count = std::min(left, kSliceFrames);
        // The slice, then what the resampler still holds of it, a chunk at a time.
        for (int given = count;; given = 0) {
            if (limits.shouldStop && limits.shouldStop())
                return Append::Stopped;
            auto* dst = reinterpret_cast<uint8_t*>(chunk.data());
            const int got = swr_convert(swr, &dst, kChunkFrames, in ? slice.data() : nullptr, given);
            if (got < 0)
                return Append::Failed;
            if (const Append room = roomFor(static_cast<uint64_t>(got)); room != Append::Done)
                return room;
            if (got > 0)
                keep(static_cast<size_t>(got));
            if (got < kChunkFrames)
                break;
        }
        left -= count;
        if (left == 0)
            return Append::Done;
        for (const uint8_t*& plane : slice)
            plane += static_cast<size_t>(count) * sampleBytes;
    }
}

// Moves the first `got` output frames of the chunk to the held sound, credited to the last frame held.
void FrameConverter::keep(size_t got)
{
    // Short frames share a piece, so that a frame held costs its samples and not a piece of its own.
    const size_t floats = got * static_cast<size_t>(limits.channels);
    const size_t pieceFloats = static_cast<size_t>(kChunkFrames) * static_cast<size_t>(limits.channels);
    if (!heldSound.empty() && heldSound.back().size() + floats <= pieceFloats)
        heldSound.back().insert(heldSound.back().end(), chunk.begin(),
                                chunk.begin() + static_cast<std::ptrdiff_t>(floats));
    else
        heldSound.emplace_back(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(floats));
    heldFloats += floats;
    (held.empty() ? unowned : held.back().frames) += static_cast<int64_t>(got);
    soundFrames += static_cast<int64_t>(got);
}
