#pragma once
// Turns a sound track's decoded frames into interleaved float at the output's channels and rate, appended to the
// track where SoundPlacement puts them. Each frame is converted by its own channel layout, rate and sample format,
// which a track may change from one frame to the next (a stereo recording that goes on in mono, pieces joined from
// different sources): a frame read with another frame's layout reads planes it does not have, or past the end of
// its buffer. On a change the old resampler's tail is given out first, then the new format's is taken from the
// track's ResamplerCache.
//
// Where a frame goes is SoundPlacement's to say, from its stamp and the sound after it, and frames that go on from
// each other go as one run. So a frame is converted as it is decoded and held, at the output's format, with its
// run until the sound after the run's first frame reaches the look-ahead: 6 s of 48 kHz stereo take 2.3 MB whatever
// the track's rate, channels and sample format, the decoded frames are let go at once, and a run costs a few
// numbers however many frames it holds. Frames of a few samples are gathered and converted together. When its turn
// comes a run's sound is moved to the track, after silence or less what is dropped. The part of a run's sound that
// the resampler gave out with the next run's (its filter's delay) goes with the next run, which starts with it:
// silence put before that run comes after it, where the earlier run's sound ends.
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
    // TooLong: the sound passes the limits' maxSeconds; PastSpan: the track, its gaps included, passes
    // FFmpegAudioExtractor::kMaxSpanSeconds, and the sound from there on is left out.
    enum class Append { Done, Failed, TooLong, Stopped, RateRefused, OverBudget, PastSpan };

    // The sound appended to `out`, counting that held and not the silence of gaps, stays within the limits'
    // maxSeconds; the track, silence included, within kMaxSpanSeconds.
    FrameConverter(const FFmpegAudioExtractor::Limits& limits, SampleBlocks& out);
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Converts a decoded frame and holds it until it is placed; `codec` gives what the frame leaves unstated, and
    // `stamp` is the frame's time stamp (NaN: none) and length. Refused, the frames before it are still held.
    Append hold(const AVFrame* frame, const AVCodecContext* codec, const SoundPlacement::Stamp& stamp);
    // The sound after the first held run's first frame reaches the look-ahead: the run can be placed.
    bool full() const { return placement.ready(ahead, firstPosition()); }
    // Places the first held run by the sound after it and moves its sound to the track.
    Append placeFirst();
    // At the track's end, or where it is cut: the resampler's tail, then every held run placed.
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
    // Frames shorter than this are gathered, in their own format, and converted together: a call to the resampler
    // costs far more than a frame of a few samples.
    static constexpr int kGatherSamples = 4096;
    // The input frames given to the resampler at once: 0.5 MB of 8 channels of 32 bits.
    static constexpr int kSliceFrames = 16384;

    // A run of frames held (SoundPlacement::Run): its sound is the next `frames` output frames held, of which the
    // first `lead` are the end of the frame before it, which the resampler gave out with it.
    struct Held {
        int64_t lead;
        int64_t frames;
    };

    // Output frames of sound, and of sound or silence, the track still has room for, after what is held.
    size_t soundRoomFrames() const;
    size_t spanRoomFrames() const;
    // Refuses `frames` more output frames of sound: TooLong or PastSpan, else Done.
    Append roomFor(uint64_t frames) const;
    // Where the first held run's own sound starts on the track.
    int64_t firstPosition() const;
    Append setUp(const AVChannelLayout& layout, int rate, int format);
    // Converts into the held sound, credited to the last run held.
    Append drain(const uint8_t** in, int inCount);
    void keep(size_t got);
    Append flush() { return swr ? drain(nullptr, 0) : Append::Done; }
    // Adds a frame of the format now converted to the input gathered; converts what is gathered.
    void gather(const AVFrame* frame);
    Append convertGathered();
    // Moves the next `frames` output frames held to the track, less those still to drop.
    Append move(int64_t frames);

    const FFmpegAudioExtractor::Limits& limits;
    const size_t maxSoundFloats;
    const size_t maxSpanFloats;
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
    // The input gathered and not yet converted, a buffer a plane: the sound of the last run held.
    std::vector<std::vector<uint8_t>> gathered;
    int gatheredSamples = 0;
    // The runs of frames held and their stamps, and their sound in chunks as the resampler gave it out: the first
    // `heldOffset` samples of the first chunk are already moved.
    SoundPlacement::LookAhead ahead;
    std::deque<Held> held;
    std::deque<std::vector<float>> heldSound;
    size_t heldOffset = 0;
    size_t heldFloats = 0;
    // The track has ended: the runs held are the last.
    bool ending = false;
    // Sound given out while no run is held (a tail after the last run was placed): it goes before the next.
    int64_t unowned = 0;
    // Samples moved to the track since the read was last asked whether to stop.
    size_t movedSinceAsked = 0;
    // Output frames still to drop.
    int64_t skip = 0;
    // Output frames of sound converted (not silence).
    int64_t soundFrames = 0;
    // Samples of silence put on the track for gaps.
    size_t silenceFloats = 0;
};
