// Finding a sound in a recording by cross-correlation: one table of signals built from a noise pattern and a
// tonal buzzer placed at known samples of silence, noise and music (and those without the sound), at 48000 Hz
// with the alignment's threshold (0.7) and minimum distance (2 s); and a run stopped half-way.
#include "AudioCorrelator.h"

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
std::vector<float> music()
{
    const double notes[] = {440.0, 523.25, 659.25, 783.99, 587.33, 493.88, 698.46, 392.0};
    std::vector<float> v(10 * kRate);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = notes[(i / (kRate / 4)) % 8];
        v[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * f * t) + 0.2 * std::sin(4 * M_PI * f * t) +
                                  0.1 * std::sin(6 * M_PI * f * t));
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
    for (const Case& c : cases) {
        const std::vector<double> found =
            AudioCorrelator::findCorrelationPeaks(c.signal, c.pattern, kRate, 0.7f, 2 * kRate);
        EXPECT_EQ(found, c.expected) << c.name;
    }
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
