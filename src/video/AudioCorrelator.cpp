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

// The arrays and plans of one correlation, released whatever way the call ends. The product is formed in
// the signal's spectrum and transformed back into the signal's array, and the pattern's arrays go as soon as
// its spectrum is used, so at most four arrays of the transform's size are held at once.
struct Workspace {
    float* signal = nullptr;
    float* pattern = nullptr;
    fftwf_complex* x = nullptr;
    fftwf_complex* y = nullptr;
    fftwf_plan plans[3] = {nullptr, nullptr, nullptr};

    void freePattern()
    {
        fftwf_free(pattern);
        fftwf_free(y);
        pattern = nullptr;
        y = nullptr;
    }

    ~Workspace()
    {
        {
            std::lock_guard<std::mutex> lock(plannerMutex());
            for (fftwf_plan p : plans)
                if (p)
                    fftwf_destroy_plan(p);
        }
        freePattern();
        fftwf_free(signal);
        fftwf_free(x);
    }
};

} // namespace

std::vector<double> AudioCorrelator::findCorrelationPeaks(const std::vector<float>& signal,
                                                          const std::vector<float>& pattern, int sampleRate,
                                                          float threshold, int minDistance)
{
    std::vector<double> peaks;
    const std::size_t S = signal.size(), P = pattern.size();
    if (S == 0 || P == 0 || S < P)
        return peaks;
    // FFTW's sizes are ints: the transform length must stay below 2^31.
    std::size_t N = 1;
    while (N < S + P - 1) {
        N *= 2;
        if (N > (std::size_t(1) << 30))
            return peaks;
    }
    const std::size_t half = N / 2 + 1;

    Workspace w;
    w.signal = fftwf_alloc_real(N);
    w.pattern = fftwf_alloc_real(N);
    w.x = fftwf_alloc_complex(half);
    w.y = fftwf_alloc_complex(half);
    if (!w.signal || !w.pattern || !w.x || !w.y)
        return peaks;
    std::copy(signal.begin(), signal.end(), w.signal);
    std::fill(w.signal + S, w.signal + N, 0.0f);
    std::copy(pattern.begin(), pattern.end(), w.pattern);
    std::fill(w.pattern + P, w.pattern + N, 0.0f);

    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        const int n = static_cast<int>(N);
        w.plans[0] = fftwf_plan_dft_r2c_1d(n, w.signal, w.x, FFTW_ESTIMATE);
        w.plans[1] = fftwf_plan_dft_r2c_1d(n, w.pattern, w.y, FFTW_ESTIMATE);
        w.plans[2] = fftwf_plan_dft_c2r_1d(n, w.x, w.signal, FFTW_ESTIMATE);
    }
    if (!w.plans[0] || !w.plans[1] || !w.plans[2])
        return peaks;
    fftwf_execute(w.plans[0]);
    fftwf_execute(w.plans[1]);
    for (std::size_t k = 0; k < half; ++k) {
        const float xr = w.x[k][0], xi = w.x[k][1], yr = w.y[k][0], yi = w.y[k][1];
        w.x[k][0] = xr * yr + xi * yi;
        w.x[k][1] = xi * yr - xr * yi;
    }
    w.freePattern();
    fftwf_execute(w.plans[2]);
    float* c = w.signal;
    const float scale = static_cast<float>(N);
    float K = 0.0f;
    for (std::size_t j = 0; j < N; ++j) {
        c[j] /= scale;
        K = std::max(K, std::fabs(c[j]));
    }
    if (!(K > 0.0f))
        return peaks;

    const float level = threshold * K;
    const long long end = static_cast<long long>(S - P); // lag S - P is never reported
    long long last = -static_cast<long long>(minDistance);
    for (long long j = 1; j < end; ++j) {
        if (!(c[j] > level && c[j] > c[j - 1] && c[j] > c[j + 1] && j - last >= minDistance))
            continue;
        // The highest point within one pattern length from the first crossing.
        const long long stop = std::min(j + static_cast<long long>(P), end);
        const long long best = std::max_element(c + j, c + stop) - c;
        peaks.push_back(static_cast<double>(best) / sampleRate);
        last = best;
        j = best;
    }
    return peaks;
}
