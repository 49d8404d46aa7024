// Finding a sound in a recording by cross-correlation: one table of signals built from a noise pattern and a
// tonal buzzer placed at known samples of silence, at 48000 Hz with the alignment's threshold (0.7) and
// minimum distance (2 s).
#include "AudioCorrelator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

std::vector<float> noise(std::size_t n)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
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
    };
    for (const Case& c : cases) {
        const std::vector<double> found =
            AudioCorrelator::findCorrelationPeaks(c.signal, c.pattern, kRate, 0.7f, 2 * kRate);
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

} // namespace
