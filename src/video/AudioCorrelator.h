#pragma once
// Finds where a short sound (the pattern) occurs in a long recording (the signal) by FFT cross-correlation in
// single precision. No state is kept between calls; any thread may call it (the FFT planner, which is not
// thread-safe, is serialised by one process-wide mutex).
#include <vector>

class AudioCorrelator {
public:
    // The times in seconds from the signal's start where the pattern occurs, ascending. A lag is a candidate
    // when its correlation exceeds threshold x the largest magnitude and is a strict local maximum; the peak
    // reported for it is the largest correlation within one pattern length from there (a tonal sound rises
    // through several local maxima before its true peak). Peaks lie at least minDistance samples apart, the
    // earlier one winning; lag 0 and the last lag are never reported. Empty when an input is empty, the signal
    // is shorter than the pattern, the correlation is zero everywhere, or the FFT memory cannot be had.
    static std::vector<double> findCorrelationPeaks(const std::vector<float>& signal, const std::vector<float>& pattern,
                                                    int sampleRate, float threshold, int minDistance);
};
