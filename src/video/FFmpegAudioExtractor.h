#pragma once
// Reads a media file's whole sound track as interleaved 32-bit float samples at 48000 Hz: mono for the sound
// alignment (the default), stereo for the video panel's playback. One thread at a time.
//
// Every failure is a false result; nothing is printed or thrown.
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;

class FFmpegAudioExtractor {
public:
    FFmpegAudioExtractor() = default;
    ~FFmpegAudioExtractor();
    FFmpegAudioExtractor(const FFmpegAudioExtractor&) = delete;
    FFmpegAudioExtractor& operator=(const FFmpegAudioExtractor&) = delete;

    // Opens the file and the decoder of its best audio stream. Any failure releases everything.
    bool open(const std::string& path);
    // The whole track, downmixed to mono, at getSampleRate().
    bool readAllSamples(std::vector<float>& out);
    void close();
    int getSampleRate() const { return targetSampleRate; }

    // The track of an open demuxer and decoder, resampled to `channels` interleaved channels at `sampleRate`
    // and appended to `out`; the resampler's tail is flushed, so the track's last samples are kept.
    static bool decodeTrack(AVFormatContext* format, AVCodecContext* codec, int streamIndex, int channels,
                            int sampleRate, std::vector<float>& out);

private:
    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    int audioStreamIndex = -1;
    int targetSampleRate = 48000;
};
