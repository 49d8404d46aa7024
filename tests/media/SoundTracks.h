#pragma once
// What the sound track tests share: files written from bytes, a track opened as the playback opens it, the
// playback's stereo read with the reader's tally, the RTD sound, where it is heard in a track read back (or by Sync
// Audio's search, beside the white pictures it lies under), and the tone a stretch of samples holds.
#include "AudioCorrelator.h"
#include "FFmpegAudioExtractor.h"
#include "SampleBlocks.h"
#include "SoundSearch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace soundtracks {

// RMS and zero crossings a second of `samples` between two times, at 48 kHz mono.
struct Tone {
    double rms = 0.0, crossingsPerSecond = 0.0;
};
inline Tone toneBetween(const std::vector<float>& samples, double from, double to)
{
    const size_t a = static_cast<size_t>(from * 48000), b = std::min(samples.size(), static_cast<size_t>(to * 48000));
    Tone tone;
    if (b <= a + 1)
        return tone;
    double energy = 0.0;
    int crossings = 0;
    for (size_t i = a + 1; i < b; ++i) {
        energy += double(samples[i]) * samples[i];
        crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f);
    }
    tone.rms = std::sqrt(energy / double(b - a - 1));
    tone.crossingsPerSecond = crossings / (double(b - a) / 48000.0);
    return tone;
}

inline std::string rtdPath() { return std::string(KELM_SOURCE_DIR) + "/resources/rtd.mp3"; }

// `bytes` as a file beside the test's media, removed with the test.
class WrittenFile {
public:
    WrittenFile(const std::string& name, const std::string& bytes)
        : path((std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string())
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~WrittenFile() { std::filesystem::remove(path); }
    const std::string path;
};

// The decoder and demuxer of a file, opened as the playback opens them, for decodeTrack.
struct OpenTrack {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    explicit OpenTrack(const std::string& path)
    {
        const AVCodec* decoder = nullptr;
        if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0 ||
            (stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) < 0 ||
            !(codec = avcodec_alloc_context3(decoder)) ||
            avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) < 0 ||
            avcodec_open2(codec, decoder, nullptr) < 0)
            stream = -1;
    }
    ~OpenTrack()
    {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// The playback's track of `path` (its first sound stream) in stereo at 48 kHz, read whole, with what the reader
// counted in `tally`.
inline bool readStereo(const std::string& path, SampleBlocks& stereo, FFmpegAudioExtractor::Tally& tally)
{
    OpenTrack track(path);
    if (track.stream < 0)
        return false;
    FFmpegAudioExtractor::Limits limits;
    limits.channels = 2;
    limits.tally = &tally;
    return FFmpegAudioExtractor::decodeTrack(track.format, track.codec, track.stream, limits, stereo);
}

// The RTD sound at 48 kHz mono, as Sync Audio reads it.
inline const std::vector<float>& rtdSound()
{
    static const std::vector<float> rtd = [] {
        std::vector<float> v;
        FFmpegAudioExtractor reader;
        if (!reader.open(rtdPath()) || !reader.readAllSamples(v))
            ADD_FAILURE() << "cannot read the RTD sound: " << reader.getError();
        return v;
    }();
    return rtd;
}

// `seconds` of silence at 48 kHz with the RTD sound `at` seconds in.
inline std::vector<float> rtdAt(double seconds, double at)
{
    const std::vector<float>& rtd = rtdSound();
    std::vector<float> v(static_cast<size_t>(seconds * 48000.0), 0.0f);
    const auto from = static_cast<size_t>(at * 48000.0);
    for (size_t i = 0; i < rtd.size() && from + i < v.size(); ++i)
        v[from + i] = rtd[i];
    return v;
}

// Where the RTD sound is heard in `samples` (48 kHz mono, read back from a track), in seconds, as Sync Audio finds it.
inline std::vector<double> rtdTimesIn(const std::vector<float>& samples)
{
    return AudioCorrelator::findCorrelationPeaks(samples, rtdSound(), 48000, SoundSearch::kThreshold,
                                                 static_cast<int>(SoundSearch::kMinDistanceSeconds * 48000.0));
}

// Sync Audio's search for the RTD sound in the video at `path`, each find beside the white picture (`white`, their
// times on the timeline) it lies under: as many finds as white pictures, each within `within` seconds of its own.
inline SoundSearch::Result rtdSoundsOnTheirPictures(const std::string& path, const std::vector<double>& white,
                                                    double within)
{
    SoundSearch::Result found = SoundSearch::find(path, rtdPath(), {});
    EXPECT_TRUE(found.read) << found.note;
    EXPECT_EQ(found.times.size(), white.size()) << "RTD sounds found, white pictures";
    for (size_t k = 0; k < std::min(found.times.size(), white.size()); ++k)
        EXPECT_NEAR(found.times[k], white[k], within) << "RTD sound " << k;
    return found;
}

} // namespace soundtracks
