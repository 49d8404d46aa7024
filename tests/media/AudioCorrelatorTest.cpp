// Finding a sound in a recording by cross-correlation: one table of signals built from a noise pattern and a
// tonal buzzer placed at known samples of silence, noise and music (and those without the sound), one of the
// shipped RTD sound against what shares only some of its frequencies or part of its length, and the sound
// under loud music or with a short passage of it drowned, at 48000 Hz with the alignment's threshold (0.7) and
// minimum distance (2 s); a run stopped half-way; and the work that silence spares.
#include "AudioCorrelator.h"
#include "FFmpegAudioExtractor.h"
#include "SampleBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

std::vector<float> noise(std::size_t n, unsigned seed = 7, float amplitude = 1.0f)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(gen);
    return v;
}

// One second of a 600 Hz square wave with its octave: its correlation rises through many local maxima, the
// first above 70 % lying about 0.3 s before the true peak.
std::vector<float> buzzer()
{
    std::vector<float> v(kRate);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        v[i] = static_cast<float>(0.35 * (std::sin(2 * M_PI * 600 * t) >= 0 ? 1 : -1) +
                                  0.25 * std::sin(2 * M_PI * 1200 * t));
    }
    return v;
}

// Ten seconds of a tune: a note every quarter second from a scale, each with two overtones.
std::vector<float> music(double gain = 1.0)
{
    const double notes[] = {440.0, 523.25, 659.25, 783.99, 587.33, 493.88, 698.46, 392.0};
    std::vector<float> v(10 * kRate);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = notes[(i / (kRate / 4)) % 8];
        v[i] = static_cast<float>(gain * (0.4 * std::sin(2 * M_PI * f * t) + 0.2 * std::sin(4 * M_PI * f * t) +
                                          0.1 * std::sin(6 * M_PI * f * t)));
    }
    return v;
}

double rms(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += static_cast<double>(x) * x;
    return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
}

// A beat of the tune: 0.2 s of a C major chord (three of its notes) at the given root-mean-square level.
std::vector<float> chord(double level)
{
    std::vector<float> v(kRate / 5);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        v[i] = static_cast<float>(std::sin(2 * M_PI * 523.25 * t) + std::sin(2 * M_PI * 659.25 * t) +
                                  std::sin(2 * M_PI * 783.99 * t));
    }
    const double scale = level / rms(v);
    for (float& x : v)
        x = static_cast<float>(x * scale);
    return v;
}

// Ten seconds of sines at the given frequencies and amplitudes, all in phase at the start.
std::vector<float> tones(std::vector<std::pair<double, double>> parts)
{
    std::vector<float> v(10 * kRate);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double x = 0.0;
        for (const auto& [hz, amplitude] : parts)
            x += amplitude * std::sin(2 * M_PI * hz * t);
        v[i] = static_cast<float>(x);
    }
    return v;
}

std::vector<float> mixed(std::vector<float> a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        a[i] += b[i];
    return a;
}

std::vector<float> silenceWith(std::size_t length, const std::vector<float>& pattern, std::vector<std::size_t> at)
{
    std::vector<float> s(length, 0.0f);
    for (std::size_t start : at)
        for (std::size_t i = 0; i < pattern.size() && start + i < length; ++i)
            s[start + i] += pattern[i];
    return s;
}

struct Case {
    std::string name;
    std::vector<float> signal;
    std::vector<float> pattern;
    std::vector<double> expected;
};

// Each case with the alignment's threshold and minimum distance.
void expectPeaks(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(AudioCorrelator::findCorrelationPeaks(c.signal, c.pattern, kRate, 0.7f, 2 * kRate), c.expected)
            << c.name;
}

TEST(AudioCorrelator, PeaksOfTheTable)
{
    const std::vector<float> n = noise(4800), tone = buzzer();
    const std::vector<Case> cases = {
        {"empty signal", {}, n, {}},
        {"empty pattern", n, {}, {}},
        {"signal shorter than the pattern", std::vector<float>(n.begin(), n.begin() + 100), n, {}},
        {"signal exactly the pattern: nothing to scan", n, n, {}},
        {"silence", std::vector<float>(300000, 0.0f), n, {}},
        {"noise at 1 s and 5 s", silenceWith(300000, n, {48000, 240000}), n, {1.0, 5.0}},
        {"second one 1 s after the first: the earlier wins", silenceWith(300000, n, {48000, 96000}), n, {1.0}},
        {"at sample 0 never reported", silenceWith(300000, n, {0, 240000}), n, {5.0}},
        {"tonal sound: the true peak, not the first crossing",
         silenceWith(400000, tone, {48000, 240000}),
         tone,
         {1.0, 5.0}},
        {"tonal sound twice 1.5 s apart: one peak", silenceWith(400000, tone, {48000, 120000}), tone, {1.0}},
        // Without the sound there is no match, although the correlation has a largest value as always.
        {"ten seconds of noise", noise(10 * kRate, 11), tone, {}},
        {"noise against a noise pattern", noise(10 * kRate, 11), n, {}},
        {"music", music(), tone, {}},
        {"quiet hiss", noise(10 * kRate, 11, 0.001f), tone, {}},
        // The sound at known times over music and over noise as loud as the sound.
        {"music with the sound at 2 s and 6.5 s",
         mixed(music(), silenceWith(10 * kRate, tone, {2 * kRate, 6 * kRate + kRate / 2})),
         tone,
         {2.0, 6.5}},
        {"noise with the sound at 3 s",
         mixed(noise(10 * kRate, 11, 0.5f), silenceWith(10 * kRate, tone, {3 * kRate})),
         tone,
         {3.0}},
    };
    expectPeaks(cases);
}

// The shipped RTD sound (one second), at 48000 Hz mono as the alignment reads it. Its spectrum is a 600 Hz
// fundamental with two thirds of the energy, then its octave at 1200 Hz, 1800 Hz and 3000 Hz, and weaker lines
// above; its level is steady over its length.
TEST(AudioCorrelator, TheRtdSoundWhereItIsAndNothingThatSharesOnlyPartOfIt)
{
    FFmpegAudioExtractor reader;
    std::vector<float> rtd;
    ASSERT_TRUE(reader.open(std::string(KELM_SOURCE_DIR) + "/resources/rtd.mp3"));
    ASSERT_TRUE(reader.readAllSamples(rtd));
    ASSERT_NEAR(static_cast<double>(rtd.size()), kRate, kRate / 10);
    const std::size_t S = 10 * kRate;

    // 600 Hz fading from 0.9 by 30 % a second, in steps.
    std::vector<float> steps = tones({{600.0, 0.9}});
    for (std::size_t i = 0; i < S; ++i)
        steps[i] *= static_cast<float>(std::pow(0.7, static_cast<double>(i / kRate)));
    const std::vector<float> firstHalf(rtd.begin(), rtd.begin() + static_cast<std::ptrdiff_t>(rtd.size() / 2));
    const double level = rms(rtd);
    const std::vector<float> beat = chord(3.0 * level);

    const std::vector<Case> cases = {
        // Each of its strongest frequencies alone, the fundamental with its octave at the sound's own levels:
        // none is found, though the first passes the whole sound's floor.
        {"600 Hz", tones({{600.0, 0.5}}), rtd, {}},
        {"1200 Hz", tones({{1200.0, 0.5}}), rtd, {}},
        {"1800 Hz", tones({{1800.0, 0.5}}), rtd, {}},
        {"3000 Hz", tones({{3000.0, 0.5}}), rtd, {}},
        {"600 Hz and 1200 Hz", tones({{600.0, 0.41}, {1200.0, 0.23}}), rtd, {}},
        {"600 Hz fading in steps", steps, rtd, {}},
        {"noise", noise(S, 11, 0.5f), rtd, {}},
        {"music", music(), rtd, {}},
        {"silence", std::vector<float>(S, 0.0f), rtd, {}},
        // Half the sound is not the sound.
        {"the sound's first half at 3 s", silenceWith(S, firstHalf, {3 * kRate}), rtd, {}},
        {"the sound at 3 s and 8 s", silenceWith(S, rtd, {3 * kRate, 8 * kRate}), rtd, {3.0, 8.0}},
        {"the sound over music at 2 s and 6.5 s",
         mixed(music(), silenceWith(S, rtd, {2 * kRate, 6 * kRate + kRate / 2})),
         rtd,
         {2.0, 6.5}},
        {"the sound over noise as loud at 4 s",
         mixed(noise(S, 11, 0.6f), silenceWith(S, rtd, {4 * kRate})),
         rtd,
         {4.0}},
        {"the sound at 5 s over a quieter 600 Hz tone",
         mixed(tones({{600.0, 0.2}}), silenceWith(S, rtd, {5 * kRate})),
         rtd,
         {5.0}},
        {"the sound at 4 s under steady music at 1.5 times its level",
         mixed(music(1.5 * level / rms(music())), silenceWith(S, rtd, {4 * kRate})),
         rtd,
         {4.0}},
        // A chord of the tune at three times the sound's level drowns 0.2 s of it: in its middle, and across
        // the first quarter's end. The rest of the sound is still the sound.
        {"the sound at 3 s and 7 s under a tune, each with a 0.2 s beat at three times its level",
         mixed(mixed(music(), silenceWith(S, rtd, {3 * kRate, 7 * kRate})),
               silenceWith(S, beat, {3 * kRate + 2 * kRate / 5, 7 * kRate + 3 * kRate / 20})),
         rtd,
         {3.0, 7.0}},
    };
    expectPeaks(cases);
}

} // namespace

TEST(AudioCorrelator, StopsBetweenBlocksWhenAsked)
{
    const std::vector<float> n = noise(4800);
    // Long enough for many blocks.
    const std::vector<float> signal = silenceWith(60 * kRate, n, {48000, 50 * kRate});
    int asked = 0;
    const auto found = AudioCorrelator::findCorrelationPeaks(signal, n, kRate, 0.7f, 2 * kRate, [&] {
        ++asked;
        return asked == 2;
    });
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(asked, 2) << "no block computed after the answer";
    EXPECT_EQ(AudioCorrelator::findCorrelationPeaks(signal, n, kRate, 0.7f, 2 * kRate, [] { return false; }),
              (std::vector<double>{1.0, 50.0}));
}

// Ten minutes of silence with a second of sound in it, held as the alignment holds a track: the sound is found,
// and only the few blocks that hold some of it are transformed, of the hundreds the two passes walk.
TEST(AudioCorrelator, TransformsOnlyTheBlocksThatHoldSound)
{
    const std::vector<float> tone = buzzer();
    SampleBlocks track;
    track.appendSilence(300 * kRate);
    track.append(tone.data(), tone.size());
    track.appendSilence(299 * kRate);
    AudioCorrelator::Work work;
    EXPECT_EQ(AudioCorrelator::findCorrelationPeaks(track, tone, kRate, 0.7f, 2 * kRate, {}, &work),
              (std::vector<double>{300.0}));
    EXPECT_GT(work.blocks, 200);
    EXPECT_LE(work.transformed, 4) << "a second of sound lies in at most two blocks, each computed once a pass";
}

// Sound that begins on a block's first lag, on its last, and across a block's start, with silent blocks between:
// the peaks are those of the same signal over a faint hum, where no block is silent and every one transformed.
TEST(AudioCorrelator, SkippingSilentBlocksChangesNoPeak)
{
    const std::vector<float> tone = buzzer();
    // The blocks for a pattern of a second: transforms of 2^18 samples, each giving the lags from the first lag
    // (-(P - 1)) on by 2^18 - P + 1.
    const long long P = kRate, L = (1 << 18) - P + 1, first = 1 - P;
    const std::vector<std::size_t> at = {static_cast<std::size_t>(first + L),
                                         static_cast<std::size_t>(first + 3 * L - 1),
                                         static_cast<std::size_t>(first + 6 * L - P / 2)};
    const std::vector<float> silent = silenceWith(60 * kRate, tone, at);
    std::vector<float> hum = silent;
    for (float& x : hum)
        x += 1e-6f;
    std::vector<double> expected;
    for (std::size_t j : at)
        expected.push_back(static_cast<double>(j) / kRate);

    AudioCorrelator::Work skipping, everything;
    EXPECT_EQ(AudioCorrelator::findCorrelationPeaks(silent, tone, kRate, 0.7f, 2 * kRate, {}, &skipping), expected);
    EXPECT_EQ(AudioCorrelator::findCorrelationPeaks(hum, tone, kRate, 0.7f, 2 * kRate, {}, &everything), expected);
    EXPECT_LT(skipping.transformed, skipping.blocks) << "no block of the silent signal was skipped";
    EXPECT_EQ(everything.transformed, everything.blocks);
}
