#pragma once
// Finds where a short sound (the pattern) occurs in a long recording (the signal) by FFT cross-correlation in
// single precision. No state is kept between calls; any thread may call it (the FFT planner, which is not
// thread-safe, is serialised by one process-wide mutex).
//
// The correlation is computed in blocks (overlap-save) a few times the pattern's length, so the memory it takes
// beyond its inputs depends on the pattern, not on the recording: an hour of sound costs what a minute does.
#include <functional>
#include <vector>

class AudioCorrelator {
public:
    // The normalised correlation (1 where the recording is the pattern up to a gain) a peak must reach to be
    // the pattern: noise, silence and unrelated sound stay far below it.
    static constexpr float kMatchFloor = 0.5f;

    // The times in seconds from the signal's start where the pattern occurs, ascending. A lag is a candidate
    // when its correlation exceeds threshold x the largest magnitude and is a strict local maximum; the peak
    // reported for it is the largest correlation within one pattern length from there (a tonal sound rises
    // through several local maxima before its true peak). A candidate counts only when the correlation there,
    // normalised by the energies of the pattern and of the signal under it, reaches kMatchFloor: the largest
    // magnitude is relative, so without that any sound at all would have peaks. Peaks lie at least minDistance
    // samples apart, the earlier one winning; lag 0 and the last lag are never reported. Empty when an input is
    // empty, the signal is shorter than the pattern, nothing matches, the FFT memory cannot be had, or
    // shouldStop (asked once per block) returns true.
    static std::vector<double> findCorrelationPeaks(const std::vector<float>& signal, const std::vector<float>& pattern,
                                                    int sampleRate, float threshold, int minDistance,
                                                    const std::function<bool()>& shouldStop = {});
};
