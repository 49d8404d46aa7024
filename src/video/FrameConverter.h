#pragma once
// Turns a sound track's decoded frames into interleaved float at the output's channels and rate, appended to the
// track where SoundPlacement puts them. Each frame is converted by its own channel layout, rate and sample format,
// which a track may change from one frame to the next (a stereo recording that goes on in mono, pieces joined from
// different sources): a frame read with another frame's layout reads planes it does not have, or past the end of
// its buffer. On a change the old resampler's tail is given out first, then the new format's is taken from the
// track's ResamplerCache.
//
// Where a frame goes is SoundPlacement's to say, from its stamp and the frames after it. So a frame is converted
// as it is decoded and held, at the output's format, until the frames after it reach the look-ahead: 6 s of 48 kHz
// stereo take 2.3 MB whatever the track's rate, channels and sample format, and the decoded frames are let go at
// once. When its turn comes its sound is moved to the track, after silence or less what is dropped. The part of a
// frame's sound that the resampler gave out with the next frame's (its filter's delay) goes with the next frame,
// which starts with it: silence put before that frame comes after it, where the earlier frame's sound ends.
//
// The output is made in chunks, and between two chunks the read may be stopped: a frame of a very low rate (one
// sample a second) becomes hours at 48 kHz.
#include "FFmpegAudioExtractor.h"
#include "ResamplerCache.h"
#include "SoundPlacement.h"

#include <cstdint>
#include <deque>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct SwrContext;
class SampleBlocks;

class FrameConverter {
public:
    enum class Append { Done, Failed, TooLong, Stopped, RateRefused, OverBudget };

    // At most `maxFloats` samples are appended to `out`, counting those held.
    FrameConverter(const FFmpegAudioExtractor::Limits& limits, size_t maxFloats, SampleBlocks& out);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Converts a decoded frame and holds it until it is placed; `codec` gives what the frame leaves unstated, and
    // `stamp` is the frame's time stamp (NaN: none) and length. Refused, the frames before it are still held.
    Append hold(const AVFrame* frame, const AVCodecContext* codec, const SoundPlacement::Stamp& stamp);
    // The frames after the first held one reach the look-ahead: the first can be placed.
    bool full() const { return ahead.full(); }
    // Places the first held frame by the frames after it and moves its sound to the track.
    Append placeFirst();
    // At the track's end, or where it is cut: the resampler's tail, then every held frame placed.
    Append finish();
    // A frame's sample rate, from the decoder where the frame leaves it unstated.
    static int rateOf(const AVFrame* frame, const AVCodecContext* codec);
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
    // The input frames given to the resampler at once: 0.5 MB of 8 channels of 32 bits.
    static constexpr int kSliceFrames = 16384;

    // A frame held: its sound is the next `frames` output frames held, of which the first `lead` are the end of
    // the frame before it, which the resampler gave out with it.
    struct Held {
        int64_t lead;
        int64_t frames;
    };

    size_t roomFrames() const;
    Append setUp(const AVChannelLayout& layout, int rate, int format);
    // Converts into the held sound, credited to the last frame held.
    Append drain(const uint8_t** in, int inCount);
    void keep(size_t got);
    Append flush() { return swr ? drain(nullptr, 0) : Append::Done; }
    // Moves the next `frames` output frames held to the track, less those still to drop.
    Append move(int64_t frames);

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
    // Where the next slice of the frame being converted starts, in each of its planes.
    std::vector<const uint8_t*> slice;
    // The frames held and their stamps, and their sound in chunks as the resampler gave it out: the first
    // `heldOffset` samples of the first chunk are already moved.
    SoundPlacement::LookAhead ahead;
    std::deque<Held> held;
    std::deque<std::vector<float>> heldSound;
    size_t heldOffset = 0;
    size_t heldFloats = 0;
    // Sound given out while no frame is held (a tail after the last frame was placed): it goes before the next.
    int64_t unowned = 0;
    // Samples moved to the track since the read was last asked whether to stop.
    size_t movedSinceAsked = 0;
    // Output frames still to drop.
    int64_t skip = 0;
    // Output frames of sound converted (not silence).
    int64_t soundFrames = 0;
};
