#pragma once
// Reads a media file's whole sound track as interleaved 32-bit float samples at 48000 Hz: mono for the sound
// alignment (the default), stereo for the video panel's playback. One thread at a time.
//
// A track is held whole in memory, so the sound it holds is bounded: a track whose packets hold more sound than
// the limit is refused before it is decoded (a small file with a very low sample rate can hold hours), and one that
// turns out to hold more while decoding fails at the limit, before the memory is asked for. The silence of a gap
// is not sound: a recording paused for an hour holds the memory of the sound before and after the pause, and the
// pause counts only against kMaxSpanSeconds. It grows in blocks, never by copying what it holds. A read can be
// abandoned between two packets and while a frame is converted. Each frame is converted by its own channel layout,
// rate and sample format, which may change part-way (FrameConverter; a rate above kMaxSampleRate, or formats that
// change more often than the time to set them up allows, are refused by ResamplerCache, and the sound before them
// is kept with a word on what was left out). The sound is kept on its frames' time stamps, from the time of the
// file's first picture, as SoundPlacement says. Every failure is a false result and a message; nothing is thrown.
#include "FFmpegFileInput.h"
#include "ResamplerCache.h"

#include <functional>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
class SampleBlocks;

class FFmpegAudioExtractor {
public:
    // The most sound held, its gaps' silence left out. One hour: 691 MB mono, 1.38 GB stereo.
    static constexpr double kMaxTrackSeconds = 60.0 * 60.0;
    // The longest track, its gaps' silence included: a day, as the longest video (FFmpegDecoder::kMaxLength), which
    // no sound after it is heard with. A gap takes a pointer for each 1.4 s of silence.
    static constexpr double kMaxSpanSeconds = 24.0 * 60.0 * 60.0;
    // The highest sample rate read.
    static constexpr int kMaxSampleRate = ResamplerCache::kMaxRate;

    // What a read cost: the sound it decoded, and the most it held at once to place a frame by the frames after it.
    struct Tally {
        // By the decoded frames' lengths.
        double decodedSeconds = 0.0;
        // The frames the decoder gave: each costs a call to it and a place in the look-ahead, however short.
        size_t decodedFrames = 0;
        // Runs of frames that go on from each other (SoundPlacement::Run), each held as one.
        size_t mostRunsHeld = 0;
        // Their sound, converted to the output's format.
        size_t mostBytesHeld = 0;
    };

    // What one read may cost and when it stops early.
    struct Limits {
        int channels = 1;
        int sampleRate = 48000;
        // The most sound held; the silence of gaps is not counted.
        double maxSeconds = kMaxTrackSeconds;
        // Asked between packets and between chunks of a frame's output; true abandons the read.
        std::function<bool()> shouldStop;
        // Where given, what the read costs is counted in it as it goes.
        Tally* tally = nullptr;
    };

    FFmpegAudioExtractor();
    ~FFmpegAudioExtractor();
    FFmpegAudioExtractor(const FFmpegAudioExtractor&) = delete;
    FFmpegAudioExtractor& operator=(const FFmpegAudioExtractor&) = delete;

    // Opens the file and the decoder of its best audio stream. Any failure releases everything.
    bool open(const std::string& path);
    // The whole track, downmixed to mono, at getSampleRate(); false (and `out` empty) when refused, abandoned
    // or undecodable, with the reason in getError(). True with getError() not empty when the sound after some
    // time was left out: it says from when and why. The vector holds the silence of gaps too, so the track with
    // them is bounded by the limit (a short sound, such as the RTD sound).
    bool readAllSamples(std::vector<float>& out);
    // The same in blocks, where its silence takes no memory (the sound alignment's long tracks).
    bool readAllSamples(SampleBlocks& out);
    void close();
    int getSampleRate() const { return targetSampleRate; }
    // The most sound accepted and the question asked between packets (the sound alignment's cancel).
    void setMaxSeconds(double seconds) { maxSeconds = seconds; }
    void setShouldStop(std::function<bool()> stop) { shouldStop = std::move(stop); }
    const std::string& getError() const { return error; }

    // The track of an open demuxer and decoder, resampled to the limits' channels and rate and appended to
    // `out`; the resampler's tail is flushed, so the track's last samples are kept. On false `out` is emptied
    // and `error` (when given) says why; on true it is empty, or says what was left out of the end.
    static bool decodeTrack(AVFormatContext* format, AVCodecContext* codec, int streamIndex, const Limits& limits,
                            SampleBlocks& out, std::string* error = nullptr);

private:
    FFmpegFileInput input;
    // The demuxer `input` holds while open.
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    int audioStreamIndex = -1;
    int targetSampleRate = 48000;
    double maxSeconds = kMaxTrackSeconds;
    std::function<bool()> shouldStop;
    std::string error;
};
