#pragma once
// Finds where a short sound (the pattern) occurs in a long recording (the signal) by FFT cross-correlation in
// single precision. No state is kept between calls; any thread may call it (the FFT planner, which is not
// thread-safe, is serialised by one process-wide mutex).
//
// The correlation is computed in blocks (overlap-save) a few times the pattern's length, so the memory it takes
// beyond its inputs depends on the pattern, not on the recording: an hour of sound costs what a minute does.
#include <functional>
#include <vector>

class SampleBlocks;

class AudioCorrelator {
public:
    // The normalised correlation (1 where the recording is the pattern up to a gain) a candidate must reach to
    // be the pattern: in each short part of its length that counts (below), over those parts together, and
    // within each octave band of the spectrum that holds at least kPartShare of the pattern's energy. Noise,
    // silence and unrelated sound stay far below it; so does a tone at one of the pattern's frequencies, which
    // fails the bands where the pattern has its other frequencies.
    static constexpr float kMatchFloor = 0.5f;
    static constexpr double kPartShare = 0.05;
    // The share of the pattern's energy that the parts reaching the floor must carry; the others are left out.
    // For a pattern as steady as the RTD sound, a passage of up to a quarter of its length drowned by a louder
    // sound (a beat of music, a shout) leaves enough wherever it lies; half of the pattern, or a sound like it
    // for half its length, is not enough.
    static constexpr double kHeldShare = 2.0 / 3.0;

    // What one search did, for tests and benchmarks: the blocks of the correlation it computed (each of its two
    // passes counts its own), and those of them that held sound and took the transforms; a block of silence
    // correlates to zero without them.
    struct Work {
        long long blocks = 0;
        long long transformed = 0;
    };

    // The times in seconds from the signal's start where the pattern occurs, ascending. A lag is a candidate
    // when its correlation exceeds threshold x the largest magnitude and is the largest within one pattern
    // length on either side, the earliest of equal ones (a tonal sound rises through several local maxima
    // before its true peak), so candidates lie more than a pattern length apart and each is examined once. A
    // candidate counts only when it matches as kMatchFloor says: the largest magnitude is relative, so without
    // that any sound at all would have peaks. Peaks lie at least minDistance samples apart, the earlier one
    // winning; lag 0 and the last lag are never reported. Empty when an input is empty, the signal is shorter
    // than the pattern, nothing matches, the FFT memory cannot be had, or shouldStop (asked once per block)
    // returns true. `work`, when given, is added what the search did.
    static std::vector<double> findCorrelationPeaks(const std::vector<float>& signal, const std::vector<float>& pattern,
                                                    int sampleRate, float threshold, int minDistance,
                                                    const std::function<bool()>& shouldStop = {}, Work* work = nullptr);
    // The same over a recording held in blocks, read a block at a time.
    static std::vector<double> findCorrelationPeaks(const SampleBlocks& signal, const std::vector<float>& pattern,
                                                    int sampleRate, float threshold, int minDistance,
                                                    const std::function<bool()>& shouldStop = {}, Work* work = nullptr);
};
