// Reading a sound track whose frames are very long or very short: what one frame costs while it is converted, and
// what many tiny ones cost.
#include "CraftedMatroska.h"
#include "FFmpegAudioExtractor.h"
#include "SampleBlocks.h"
#include "SoundTracks.h"

#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The process's resident memory in bytes now ("VmRSS") or at its peak since the last reset ("VmHWM").
size_t residentBytes(const std::string& which)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(which + ":", 0) == 0)
            return static_cast<size_t>(std::strtoull(line.c_str() + which.size() + 1, nullptr, 10)) * 1024;
    return 0;
}

// Starts the peak anew from the memory held now, which holds none that was freed.
void resetPeakResident()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A Matroska file of one block: `seconds` of a 440 Hz tone in each of `channels` channels of 32-bit PCM at `rate`.
std::string oneBlock(int rate, int channels, double seconds)
{
    const auto samples = static_cast<size_t>(std::llround(seconds * rate));
    std::string bytes(samples * static_cast<size_t>(channels) * sizeof(int32_t), '\0');
    for (size_t i = 0; i < samples; ++i) {
        const auto value = static_cast<int32_t>(
            std::lround(0.5 * 2147483647.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate)));
        for (int c = 0; c < channels; ++c)
            std::memcpy(&bytes[(i * static_cast<size_t>(channels) + static_cast<size_t>(c)) * sizeof value], &value,
                        sizeof value);
    }
    craftedmkv::Track track;
    track.rate = rate;
    track.channels = channels;
    track.bits = 32;
    return craftedmkv::file(track, {{0.0, bytes}});
}

// How far the track strays from a 440 Hz tone at 48 kHz, sample by sample, but for its first and last second,
// against the tone's amplitude there.
double strayFromTone(const SampleBlocks& track, double& amplitude)
{
    double worst = 0.0;
    amplitude = 0.0;
    for (size_t i = 48000; i + 48000 < track.size(); ++i)
        amplitude = std::max(amplitude, static_cast<double>(std::fabs(track[i])));
    for (size_t i = 48000; i + 48000 < track.size(); ++i)
        worst = std::max(worst, std::fabs(track[i] - amplitude * std::sin(2.0 * M_PI * 440.0 * i / 48000.0)));
    return worst;
}

} // namespace

// One frame of 5 s of 8 channels of 32 bits at 192 kHz (30.7 MB) is read within twice its size over what the open
// holds (its packet): the frame decoded, and the resampler given it a slice at a time, whose sound goes on from
// slice to slice. Given the whole frame at once, the resampler would copy it in as planar float, into buffers of the
// whole frame's size: five times its size more.
TEST(SoundFrame, AVeryLongFrameIsReadWithinTwiceItsOwnSize)
{
    constexpr int kRate = 192000, kChannels = 8;
    constexpr double kSeconds = 5.0;
    const size_t frameBytes = static_cast<size_t>(kSeconds * kRate) * kChannels * sizeof(int32_t);
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_long_frame.mka")).string();
    std::ofstream(path, std::ios::binary) << oneBlock(kRate, kChannels, kSeconds);

    FFmpegAudioExtractor extractor;
    ASSERT_TRUE(extractor.open(path)) << extractor.getError();
    SampleBlocks track;
    resetPeakResident();
    const size_t before = residentBytes("VmRSS");
    const bool read = extractor.readAllSamples(track);
    const size_t peak = residentBytes("VmHWM");
    std::filesystem::remove(path);
    ASSERT_TRUE(read) << extractor.getError();
    EXPECT_NEAR(static_cast<double>(track.size()) / 48000.0, kSeconds, 0.01);
    // The tone goes on from slice to slice.
    double amplitude = 0.0;
    const double stray = strayFromTone(track, amplitude);
    EXPECT_LT(stray, 0.01 * amplitude);
    EXPECT_GT(amplitude, 0.1);
    // A sanitizer's allocator keeps what is freed for a while, and maps memory of its own beside it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LE(peak - before, 2 * frameBytes + track.size() * sizeof(float));
#endif
}

// A frame in planes, one a channel (WavPack's frames of 131,072 samples of 16 bits), is sliced in every plane alike.
TEST(SoundFrame, ALongFrameInPlanesGoesOnFromSliceToSlice)
{
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_long_planes.mka")).string();
    ASSERT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i sine=f=440:r=192000:d=4 -ac 2 -c:a wavpack "
                           "-frame_size 131072 '" +
                           path + "' < /dev/null")
                              .c_str()),
              0);
    FFmpegAudioExtractor extractor;
    ASSERT_TRUE(extractor.open(path)) << extractor.getError();
    SampleBlocks track;
    const bool read = extractor.readAllSamples(track);
    std::filesystem::remove(path);
    ASSERT_TRUE(read) << extractor.getError();
    EXPECT_NEAR(static_cast<double>(track.size()) / 48000.0, 4.0, 0.01);
    double amplitude = 0.0;
    const double stray = strayFromTone(track, amplitude);
    EXPECT_LT(stray, 0.01 * amplitude);
    EXPECT_GT(amplitude, 0.1);
}

// Plain PCM in packets of a few samples (a Matroska block each) is decoded in frames of up to 4,096 samples: the
// packets that go on from each other are joined before the decoder, whose call costs far more than such a packet.
// Without it 8 s of 1-sample packets took 384,000 frames and four times as long, 2.7 times the library's own packet
// read. A packet stamped after a gap is not joined to those before it: the gap stays silence.
TEST(SoundFrame, TinyPcmPacketsAreDecodedAFewThousandSamplesAtATime)
{
    struct Case {
        std::string name;
        int samples;   // a packet's
        double gap;    // from 3 s, seconds long
        size_t frames; // the most decoded
    };
    const Case cases[] = {
        {"1-sample packets", 1, 0.0, 8 * 48000 / 4096 + 1},
        {"4-sample packets, a second missing at 3 s", 4, 1.0, 8 * 48000 / 4096 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<craftedmkv::Piece> pieces;
        for (int k = 0; k < 8 * 48000 / c.samples; ++k) {
            const double t = k * static_cast<double>(c.samples) / 48000.0;
            if (t >= 3.0 && t < 3.0 + c.gap)
                continue;
            // A 440 Hz tone at 0.5 that goes on from packet to packet.
            std::vector<float> tone(static_cast<size_t>(c.samples));
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * (t + i / 48000.0)));
            pieces.push_back({t, tone});
        }
        const soundtracks::WrittenFile file("tiny_packets.mka", craftedmkv::file(pieces));
        FFmpegAudioExtractor::Tally tally;
        SampleBlocks stereo;
        ASSERT_TRUE(soundtracks::readStereo(file.path, stereo, tally));
        EXPECT_LE(tally.decodedFrames, c.frames);
        EXPECT_NEAR(static_cast<double>(stereo.size()) / 96000.0, 8.0, 0.01);
        // Silence where the packets are missing, the tone on each side up to its edges: the 4,096 samples from
        // 2.987 s hold the gap's edges, and joined across it they put 0.07 s of sound a second early.
        const bool gap = c.gap > 0.0;
        for (const auto& [at, sound] : {std::pair{2.94, true}, {3.01, !gap}, {3.94, !gap}, {4.01, true}}) {
            std::vector<float> left(2400);
            for (size_t i = 0; i < left.size(); ++i)
                left[i] = stereo[2 * (static_cast<size_t>(at * 48000.0) + i)];
            EXPECT_EQ(soundtracks::toneBetween(left, 0.0, 0.05).rms > 0.1, sound) << at << " s";
        }
    }
}
