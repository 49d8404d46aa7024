#include "AudioCorrelator.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>

namespace {

// FFTW's planner and plan destruction touch global state: every use in the process goes through this lock.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The correlation of a signal with a pattern by overlap-save in blocks of M samples. Block k holds the lags
// [first + k L, first + (k + 1) L), with L = M - P + 1 (the lags of a block whose sums do not wrap around) and
// first = -(P - 1) (the pattern partly before the signal's start), so the blocks cover every lag at which the
// two overlap. The last three blocks are kept: the peak scan looks one lag back and one pattern length ahead.
class BlockCorrelation {
public:
    BlockCorrelation(const std::vector<float>& signal, const std::vector<float>& pattern, std::size_t blockSize,
                     const std::function<bool()>& shouldStop)
        : s(signal), M(blockSize), L(static_cast<long long>(blockSize - pattern.size() + 1)),
          first(1 - static_cast<long long>(pattern.size())), stop(shouldStop)
    {
        segment = fftwf_alloc_real(M);
        result = fftwf_alloc_real(M);
        x = fftwf_alloc_complex(M / 2 + 1);
        y = fftwf_alloc_complex(M / 2 + 1);
        if (!segment || !result || !x || !y)
            return;
        {
            std::lock_guard<std::mutex> lock(plannerMutex());
            forward = fftwf_plan_dft_r2c_1d(static_cast<int>(M), segment, x, FFTW_ESTIMATE);
            inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(M), x, result, FFTW_ESTIMATE);
        }
        if (!forward || !inverse)
            return;
        // The pattern's spectrum, once.
        std::copy(pattern.begin(), pattern.end(), segment);
        std::fill(segment + pattern.size(), segment + M, 0.0f);
        fftwf_execute_dft_r2c(forward, segment, y);
        usable = true;
    }
    ~BlockCorrelation()
    {
        {
            std::lock_guard<std::mutex> lock(plannerMutex());
            if (forward)
                fftwf_destroy_plan(forward);
            if (inverse)
                fftwf_destroy_plan(inverse);
        }
        fftwf_free(segment);
        fftwf_free(result);
        fftwf_free(x);
        fftwf_free(y);
    }
    BlockCorrelation(const BlockCorrelation&) = delete;
    BlockCorrelation& operator=(const BlockCorrelation&) = delete;

    bool isUsable() const { return usable; }
    bool isStopped() const { return stopped; }
    long long firstLag() const { return first; }
    long long lagsPerBlock() const { return L; }

    // The block's L correlation values; false (and the calculation over) once shouldStop says so.
    const float* block(long long k)
    {
        for (int i = 0; i < 3; ++i) {
            Cached& c = cache[(recent + i) % 3];
            if (c.index == k) {
                recent = (recent + i) % 3;
                return c.values.data();
            }
        }
        Cached& c = cache[next];
        recent = next;
        next = (next + 1) % 3;
        c.index = -1;
        if (stopped || (stop && stop())) {
            stopped = true;
            c.values.assign(static_cast<std::size_t>(L), 0.0f);
            return c.values.data();
        }
        const long long start = first + k * L;
        const long long S = static_cast<long long>(s.size());
        for (std::size_t i = 0; i < M; ++i) {
            const long long at = start + static_cast<long long>(i);
            segment[i] = at >= 0 && at < S ? s[static_cast<std::size_t>(at)] : 0.0f;
        }
        fftwf_execute_dft_r2c(forward, segment, x);
        for (std::size_t k2 = 0; k2 < M / 2 + 1; ++k2) {
            const float xr = x[k2][0], xi = x[k2][1], yr = y[k2][0], yi = y[k2][1];
            x[k2][0] = xr * yr + xi * yi;
            x[k2][1] = xi * yr - xr * yi;
        }
        fftwf_execute_dft_c2r(inverse, x, result);
        c.values.resize(static_cast<std::size_t>(L));
        const float scale = static_cast<float>(M);
        for (long long i = 0; i < L; ++i)
            c.values[static_cast<std::size_t>(i)] = result[i] / scale;
        c.index = k;
        return c.values.data();
    }
    float at(long long lag)
    {
        const long long offset = lag - first;
        return block(offset / L)[offset % L];
    }

private:
    struct Cached {
        long long index = -1;
        std::vector<float> values;
    };
    const std::vector<float>& s;
    const std::size_t M;
    const long long L, first;
    const std::function<bool()>& stop;
    float* segment = nullptr;
    float* result = nullptr;
    fftwf_complex* x = nullptr;
    fftwf_complex* y = nullptr;
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    bool usable = false;
    bool stopped = false;
    Cached cache[3];
    int next = 0, recent = 0;
};

// The correlation at `lag` divided by the energies of the pattern and of the signal under it: 1 where the
// signal there is the pattern times a gain, near 0 for unrelated sound; 0 under silence.
double normalised(float correlation, const std::vector<float>& signal, std::size_t lag, std::size_t P,
                  double patternEnergy)
{
    double energy = 0.0;
    for (std::size_t i = lag; i < lag + P; ++i)
        energy += static_cast<double>(signal[i]) * signal[i];
    return energy > 0.0 ? correlation / std::sqrt(energy * patternEnergy) : 0.0;
}

} // namespace

std::vector<double> AudioCorrelator::findCorrelationPeaks(const std::vector<float>& signal,
                                                          const std::vector<float>& pattern, int sampleRate,
                                                          float threshold, int minDistance,
                                                          const std::function<bool()>& shouldStop)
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
    BlockCorrelation c(signal, pattern, M, shouldStop);
    if (!c.isUsable())
        return peaks;

    // First pass: the largest magnitude over every lag at which the two overlap.
    const long long L = c.lagsPerBlock();
    const long long lags = static_cast<long long>(S + P - 1);
    float K = 0.0f;
    for (long long k = 0; k * L < lags; ++k) {
        const float* values = c.block(k);
        const long long n = std::min(L, lags - k * L);
        for (long long i = 0; i < n; ++i)
            K = std::max(K, std::fabs(values[i]));
    }
    if (c.isStopped() || !(K > 0.0f))
        return peaks;

    double patternEnergy = 0.0;
    for (float v : pattern)
        patternEnergy += static_cast<double>(v) * v;
    const float level = threshold * K;
    const long long end = static_cast<long long>(S - P); // lag S - P is never reported
    long long last = -static_cast<long long>(minDistance);
    for (long long j = 1; j < end && !c.isStopped(); ++j) {
        const float here = c.at(j);
        if (!(here > level && j - last >= minDistance && here > c.at(j - 1) && here > c.at(j + 1)))
            continue;
        // The highest point within one pattern length from the first crossing.
        const long long stop = std::min(j + static_cast<long long>(P), end);
        long long best = j;
        float top = here;
        for (long long i = j + 1; i < stop; ++i) {
            const float v = c.at(i);
            if (v > top) {
                top = v;
                best = i;
            }
        }
        if (normalised(top, signal, static_cast<std::size_t>(best), P, patternEnergy) >= kMatchFloor) {
            peaks.push_back(static_cast<double>(best) / sampleRate);
            last = best;
        }
        j = best;
    }
    if (c.isStopped())
        peaks.clear();
    return peaks;
}
