#include "AudioCorrelator.h"
#include "SampleBlocks.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// A recording held in one vector, read as SampleBlocks are.
class VectorSignal {
public:
    explicit VectorSignal(const std::vector<float>& samples) : v(samples) {}
    std::size_t size() const { return v.size(); }
    std::size_t copy(std::size_t from, std::size_t n, float* out) const
    {
        n = from < v.size() ? std::min(n, v.size() - from) : 0;
        std::copy_n(v.data() + from, n, out);
        return n;
    }

private:
    const std::vector<float>& v;
};

// The largest magnitude of n values. A loop of its own keeps the running maximum in a register: inlined into the
// pass over the blocks, it was kept on the stack and the whole search took 15 % longer.
float largestMagnitude(const float* values, long long n)
{
    float largest = 0.0f;
    for (long long i = 0; i < n; ++i)
        largest = std::max(largest, std::fabs(values[i]));
    return largest;
}

// FFTW's planner and plan destruction touch global state: every use in the process goes through this lock.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
using Spectrum = std::unique_ptr<fftwf_complex[], FftwFree>;

Spectrum allocSpectrum(std::size_t bins) { return Spectrum(fftwf_alloc_complex(bins)); }

// A real transform of n points with its two buffers: samples in `real`, n / 2 + 1 bins in `spectrum`, and,
// when asked for, the way back (which leaves n times the samples in `real`).
class RealTransform {
public:
    RealTransform(std::size_t n, bool withInverse) : n(n)
    {
        real.reset(fftwf_alloc_real(n));
        spectrum = allocSpectrum(bins());
        if (!real || !spectrum)
            return;
        std::lock_guard<std::mutex> lock(plannerMutex());
        forward = fftwf_plan_dft_r2c_1d(static_cast<int>(n), real.get(), spectrum.get(), FFTW_ESTIMATE);
        inverse = withInverse ? fftwf_plan_dft_c2r_1d(static_cast<int>(n), spectrum.get(), real.get(), FFTW_ESTIMATE)
                              : nullptr;
        usable = forward && (!withInverse || inverse);
    }
    ~RealTransform()
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        if (forward)
            fftwf_destroy_plan(forward);
        if (inverse)
            fftwf_destroy_plan(inverse);
    }
    RealTransform(const RealTransform&) = delete;
    RealTransform& operator=(const RealTransform&) = delete;

    bool isUsable() const { return usable; }
    std::size_t size() const { return n; }
    std::size_t bins() const { return n / 2 + 1; }
    float* samples() { return real.get(); }
    fftwf_complex* bin() { return spectrum.get(); }
    // The spectrum of what `samples()` holds, or of `count` samples from `from` with zeros after them.
    void transform() { fftwf_execute(forward); }
    void transform(const float* from, std::size_t count)
    {
        std::copy(from, from + count, real.get());
        std::fill(real.get() + count, real.get() + n, 0.0f);
        transform();
    }
    void transformBack() { fftwf_execute(inverse); }
    // A copy of the spectrum; null when the memory cannot be had.
    Spectrum keep() const
    {
        Spectrum copy = allocSpectrum(bins());
        if (copy)
            std::memcpy(copy.get(), spectrum.get(), bins() * sizeof(fftwf_complex));
        return copy;
    }

private:
    const std::size_t n;
    std::unique_ptr<float[], FftwFree> real;
    Spectrum spectrum;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    bool usable = false;
};

// The correlation of a signal with a pattern by overlap-save in blocks of M samples. Block k holds the lags
// [first + k L, first + (k + 1) L), with L = M - P + 1 (the lags of a block whose sums do not wrap around) and
// first = -(P - 1) (the pattern partly before the signal's start), so the blocks cover every lag at which the
// two overlap.
template <class Signal>
class BlockCorrelation {
public:
    BlockCorrelation(const Signal& signal, const std::vector<float>& pattern, std::size_t blockSize,
                     const std::function<bool()>& shouldStop, AudioCorrelator::Work* work)
        : s(signal), t(blockSize, true), L(static_cast<long long>(blockSize - pattern.size() + 1)),
          first(1 - static_cast<long long>(pattern.size())), stop(shouldStop), work(work)
    {
        if (!t.isUsable())
            return;
        // The pattern's spectrum, once.
        t.transform(pattern.data(), pattern.size());
        y = t.keep();
        if (!y)
            return;
        values.resize(static_cast<std::size_t>(L));
        usable = true;
    }

    bool isUsable() const { return usable; }
    bool isStopped() const { return stopped; }
    long long firstLag() const { return first; }
    long long lagsPerBlock() const { return L; }

    // The block's L correlation values (all zero, and the calculation over, once shouldStop says so).
    const float* block(long long k)
    {
        if (stopped || (stop && stop())) {
            stopped = true;
            std::fill(values.begin(), values.end(), 0.0f);
            return values.data();
        }
        if (work)
            ++work->blocks;
        const std::size_t M = t.size();
        const long long start = first + k * L;
        const long long S = static_cast<long long>(s.size());
        float* segment = t.samples();
        // The part of the block that lies within the signal, zeros around it.
        const long long from = std::clamp(start, 0LL, S), to = std::clamp(start + static_cast<long long>(M), 0LL, S);
        const std::size_t lead = static_cast<std::size_t>(from - start);
        std::fill(segment, segment + std::min(lead, M), 0.0f);
        const std::size_t got =
            to > from ? s.copy(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), segment + lead) : 0;
        std::fill(segment + std::min(lead + got, M), segment + M, 0.0f);
        // Silence correlates to zero: an hour that holds a minute of sound costs the FFTs of that minute.
        if (std::all_of(segment, segment + M, [](float v) { return v == 0.0f; })) {
            std::fill(values.begin(), values.end(), 0.0f);
            return values.data();
        }
        if (work)
            ++work->transformed;
        t.transform();
        fftwf_complex* x = t.bin();
        for (std::size_t k2 = 0; k2 < t.bins(); ++k2) {
            const float xr = x[k2][0], xi = x[k2][1], yr = y[k2][0], yi = y[k2][1];
            x[k2][0] = xr * yr + xi * yi;
            x[k2][1] = xi * yr - xr * yi;
        }
        t.transformBack();
        const float scale = static_cast<float>(M);
        for (long long i = 0; i < L; ++i)
            values[static_cast<std::size_t>(i)] = segment[i] / scale;
        return values.data();
    }

private:
    const Signal& s;
    RealTransform t;
    Spectrum y;
    const long long L, first;
    const std::function<bool()>& stop;
    AudioCorrelator::Work* const work;
    std::vector<float> values;
    bool usable = false;
    bool stopped = false;
};

// What a candidate must look like to be the pattern. Its length is cut into kSegments equal parts; a part
// holds the pattern when the signal there correlates with the pattern's part (up to a gain). The parts that
// hold it must carry at least kHeldShare of the pattern's energy, and over them together the signal must
// correlate with the pattern as a whole and within each octave band (edges at 100 Hz x 2^k) that carries a
// fair share of the pattern's energy. The other parts are left out of every judgement: a short loud passage
// that drowns a part of a real sound (a beat of music, a shout) neither hides the sound nor lowers the rest.
// One frequency of a sound with several passes the parts, but not the bands of the others; a sound that is
// there for half the pattern's length carries too little of its energy.
class PatternShape {
public:
    PatternShape(const std::vector<float>& pattern, int sampleRate)
        : p(pattern), t(transformSize(pattern.size()), false)
    {
        if (!t.isUsable())
            return;
        const std::size_t P = p.size();
        for (std::size_t s = 0; s < kSegments; ++s) {
            for (std::size_t i = segmentStart(s); i < segmentStart(s + 1); ++i)
                segmentEnergy[s] += static_cast<double>(p[i]) * p[i];
            energy += segmentEnergy[s];
        }
        t.transform(p.data(), P);
        y = t.keep();
        partial = allocSpectrum(t.bins());
        if (!y || !partial)
            return;
        // The bins of each octave band, and the pattern's energy in it (every bin but the first and the last
        // stands for two of the full spectrum).
        double spectral = 0.0;
        for (std::size_t k = 0; k < t.bins(); ++k) {
            const double hz = static_cast<double>(k) * sampleRate / static_cast<double>(t.size());
            const int band = hz < kLowestEdge ? 0 : 1 + static_cast<int>(std::floor(std::log2(hz / kLowestEdge)));
            if (bands.empty() || bands.back().index != band)
                bands.push_back({band, k, k, 0.0});
            Band& b = bands.back();
            b.end = k + 1;
            const double full = (k == 0 || 2 * k == t.size() ? 1.0 : 2.0) * norm(y[k][0], y[k][1]);
            b.share += full;
            spectral += full;
        }
        std::erase_if(bands, [&](const Band& b) { return b.share < AudioCorrelator::kPartShare * spectral; });
        usable = true;
    }

    bool isUsable() const { return usable; }

    // Whether the P samples from `window` are the pattern.
    bool matches(const float* window)
    {
        double dot[kSegments] = {}, windowEnergy[kSegments] = {};
        for (std::size_t s = 0; s < kSegments; ++s)
            for (std::size_t i = segmentStart(s); i < segmentStart(s + 1); ++i) {
                dot[s] += static_cast<double>(window[i]) * p[i];
                windowEnergy[s] += static_cast<double>(window[i]) * window[i];
            }
        // A part where the pattern is silent says nothing either way and stays in.
        bool held[kSegments];
        bool all = true;
        double heldDot = 0.0, heldWindow = 0.0, heldPattern = 0.0;
        for (std::size_t s = 0; s < kSegments; ++s) {
            held[s] = segmentEnergy[s] == 0.0 || passes(dot[s], windowEnergy[s], segmentEnergy[s]);
            all = all && held[s];
            if (held[s]) {
                heldDot += dot[s];
                heldWindow += windowEnergy[s];
                heldPattern += segmentEnergy[s];
            }
        }
        if (heldPattern < AudioCorrelator::kHeldShare * energy || !passes(heldDot, heldWindow, heldPattern))
            return false;
        // The bands over the held parts alone: a drowned part's loud sound would otherwise fill its bands. The
        // pattern's own spectrum when every part holds, else that of the pattern without the same parts.
        const fftwf_complex* pattern = y.get();
        if (!all) {
            transformHeld(p.data(), held);
            std::memcpy(partial.get(), t.bin(), t.bins() * sizeof(fftwf_complex));
            pattern = partial.get();
        }
        transformHeld(window, held);
        const fftwf_complex* x = t.bin();
        for (const Band& b : bands) {
            double bandDot = 0.0, bandEnergy = 0.0, patternBand = 0.0;
            for (std::size_t k = b.begin; k < b.end; ++k) {
                bandDot += static_cast<double>(x[k][0]) * pattern[k][0] + static_cast<double>(x[k][1]) * pattern[k][1];
                bandEnergy += norm(x[k][0], x[k][1]);
                patternBand += norm(pattern[k][0], pattern[k][1]);
            }
            if (!passes(bandDot, bandEnergy, patternBand))
                return false;
        }
        return true;
    }

private:
    // Short enough that a drowned passage costs little more than its own length (it straddles at most two parts
    // more), long enough that a part spans many periods of the frequencies it is judged by (62.5 ms of a one
    // second sound: 37 periods at 600 Hz).
    static constexpr std::size_t kSegments = 16;
    static constexpr double kLowestEdge = 100.0;
    struct Band {
        int index;
        std::size_t begin, end;
        double share; // the pattern's energy over the full spectrum's bins, for its part of the whole
    };
    static std::size_t transformSize(std::size_t P)
    {
        std::size_t n = 2;
        while (n < P)
            n *= 2;
        return n;
    }
    static double norm(float re, float im) { return static_cast<double>(re) * re + static_cast<double>(im) * im; }
    // Whether a part's normalised correlation, `dot` over the square root of the two energies, reaches the
    // floor; a part where either is silent never does.
    static bool passes(double dot, double energy, double patternEnergy)
    {
        return energy > 0.0 && patternEnergy > 0.0 &&
               dot / std::sqrt(energy * patternEnergy) >= AudioCorrelator::kMatchFloor;
    }
    std::size_t segmentStart(std::size_t s) const { return p.size() * s / kSegments; }
    // The spectrum of the P samples from `from` with the parts that do not hold zeroed.
    void transformHeld(const float* from, const bool* held)
    {
        float* to = t.samples();
        for (std::size_t s = 0; s < kSegments; ++s) {
            if (held[s])
                std::copy(from + segmentStart(s), from + segmentStart(s + 1), to + segmentStart(s));
            else
                std::fill(to + segmentStart(s), to + segmentStart(s + 1), 0.0f);
        }
        std::fill(to + p.size(), to + t.size(), 0.0f);
        t.transform();
    }

    const std::vector<float>& p;
    RealTransform t;
    Spectrum y;
    Spectrum partial; // the pattern's spectrum without the parts a candidate leaves out
    double segmentEnergy[kSegments] = {};
    double energy = 0.0;
    std::vector<Band> bands;
    bool usable = false;
};

template <class Signal>
std::vector<double> findPeaks(const Signal& signal, const std::vector<float>& pattern, int sampleRate, float threshold,
                              int minDistance, const std::function<bool()>& shouldStop, AudioCorrelator::Work* work)
{
    std::vector<double> peaks;
    const std::size_t S = signal.size(), P = pattern.size();
    if (S == 0 || P == 0 || S < P)
        return peaks;
    // Blocks of four pattern lengths or more leave three quarters of each transform as results. FFTW's sizes
    // are ints: the transform length must stay below 2^31.
    std::size_t M = 1 << 16;
    while (M < 4 * P) {
        M *= 2;
        if (M > (std::size_t(1) << 30))
            return peaks;
    }
    BlockCorrelation<Signal> c(signal, pattern, M, shouldStop, work);
    if (!c.isUsable())
        return peaks;
    PatternShape shape(pattern, sampleRate);
    if (!shape.isUsable())
        return peaks;

    // First pass: the largest magnitude over every lag at which the two overlap.
    const long long L = c.lagsPerBlock(), first = c.firstLag();
    const long long lags = static_cast<long long>(S + P - 1);
    float K = 0.0f;
    for (long long k = 0; k * L < lags; ++k) {
        const float* values = c.block(k);
        K = std::max(K, largestMagnitude(values, std::min(L, lags - k * L)));
    }
    if (c.isStopped() || !(K > 0.0f))
        return peaks;

    // Second pass: lag j is decided once lag j + P is read. `window` holds the lags over the level among the
    // last 2 P + 1 read that no later one exceeds, in order, so its front is the earliest largest of them; below
    // the level a lag can outdo no candidate. It never holds more than 2 P + 1 entries.
    const float level = threshold * K;
    const long long span = static_cast<long long>(P);
    const long long end = static_cast<long long>(S - P); // lag S - P is never reported
    const long long lastRead = end - 1 + span;
    std::deque<std::pair<long long, float>> window;
    std::vector<float> candidate(P);
    long long last = -static_cast<long long>(minDistance);
    for (long long k = 0; first + k * L <= lastRead && !c.isStopped(); ++k) {
        const float* values = c.block(k);
        const long long n = std::min(L, lastRead - (first + k * L) + 1);
        for (long long i = 0; i < n; ++i) {
            const long long lag = first + k * L + i;
            const float v = values[i];
            if (v > level) {
                while (!window.empty() && window.back().second < v)
                    window.pop_back();
                window.emplace_back(lag, v);
            }
            const long long j = lag - span;
            if (j < 1)
                continue;
            while (!window.empty() && window.front().first < j - span)
                window.pop_front();
            if (!window.empty() && window.front().first == j && j - last >= minDistance &&
                signal.copy(static_cast<std::size_t>(j), P, candidate.data()) == P && shape.matches(candidate.data())) {
                peaks.push_back(static_cast<double>(j) / sampleRate);
                last = j;
            }
        }
    }
    if (c.isStopped())
        peaks.clear();
    return peaks;
}

} // namespace

std::vector<double> AudioCorrelator::findCorrelationPeaks(const std::vector<float>& signal,
                                                          const std::vector<float>& pattern, int sampleRate,
                                                          float threshold, int minDistance,
                                                          const std::function<bool()>& shouldStop, Work* work)
{
    return findPeaks(VectorSignal(signal), pattern, sampleRate, threshold, minDistance, shouldStop, work);
}

std::vector<double> AudioCorrelator::findCorrelationPeaks(const SampleBlocks& signal, const std::vector<float>& pattern,
                                                          int sampleRate, float threshold, int minDistance,
                                                          const std::function<bool()>& shouldStop, Work* work)
{
    return findPeaks(signal, pattern, sampleRate, threshold, minDistance, shouldStop, work);
}
