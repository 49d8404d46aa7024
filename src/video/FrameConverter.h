#pragma once
// Turns a sound track's decoded frames into interleaved float at the output's channels and rate, appended to the
// track where SoundPlacement puts them. Each frame is converted by its own channel layout, rate and sample format,
// which a track may change from one frame to the next (a stereo recording that goes on in mono, pieces joined from
// different sources): a frame read with another frame's layout reads planes it does not have, or past the end of
// its buffer. On a change the old resampler's tail is given out first, then the new format's is taken from the
// track's ResamplerCache. Where a frame goes is SoundPlacement's to say, from its stamp and the frames after it.
//
// The output is made in chunks, and between two chunks the read may be stopped: a frame of a very low rate (one
// sample a second) becomes hours at 48 kHz.
#include "FFmpegAudioExtractor.h"
#include "ResamplerCache.h"
#include "SoundPlacement.h"

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct SwrContext;
class SampleBlocks;

class FrameConverter {
public:
    enum class Append { Done, Failed, TooLong, Stopped, RateRefused, OverBudget };

    // At most `maxFloats` samples are appended to `out`.
    FrameConverter(const FFmpegAudioExtractor::Limits& limits, size_t maxFloats, SampleBlocks& out);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // `codec` gives what a frame leaves unstated; `stamp` is the frame's time stamp (NaN: none) and length,
    // `after` the stamps of the frames that follow it as far as the reader looked ahead, and `last` says none
    // follows.
    Append convert(const AVFrame* frame, const AVCodecContext* codec, const SoundPlacement::Stamp& stamp,
                   std::span<const SoundPlacement::Stamp> after, bool last);
    // A frame's sample rate, from the decoder where the frame leaves it unstated.
    static int rateOf(const AVFrame* frame, const AVCodecContext* codec);
    // The resampler's tail: the last samples of the track, or of the part before a change.
    Append flush();
    // The track's first sample is at this time (the first picture's), in seconds of the stamps.
    void startAt(double seconds) { placement.startAt(seconds); }
    // The file reaches this far, in seconds of the stamps.
    void extendSpan(double seconds) { placement.extendSpan(seconds); }
    // How long the track is so far, the silence put in for gaps included: where the sound after a refusal
    // would have started.
    double trackSeconds() const;
    // Seconds of sound converted so far, without the silence: what the cost of building resamplers is measured
    // against, so that a jump of the stamps buys no budget.
    double soundSeconds() const;
    // The rate of the frame last refused by RateRefused.
    int refusedRate() const { return refused; }
    // The formats met so far.
    int formats() const { return resamplers.formats(); }

private:
    static constexpr int kChunkFrames = 32768;

    int64_t position() const;
    size_t roomFrames() const;
    Append place(const SoundPlacement::Stamp& stamp, std::span<const SoundPlacement::Stamp> after, bool last);
    Append setUp(const AVChannelLayout& layout, int rate, int format);
    Append drain(const uint8_t** in, int inCount);

    const FFmpegAudioExtractor::Limits& limits;
    const size_t maxFloats;
    SampleBlocks& out;
    ResamplerCache resamplers;
    SoundPlacement placement;
    // The cache's resampler of the frames now converted, and their format.
    SwrContext* swr = nullptr;
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    int refused = 0;
    std::vector<float> chunk;
    // Output frames still to drop.
    int64_t skip = 0;
    // Output frames of sound appended (not silence).
    int64_t soundFrames = 0;
};
