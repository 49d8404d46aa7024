#pragma once
// Where each frame of a sound track goes by its time stamp, so the track's sample i plays at the time its
// pictures show: sample i belongs to the stamp of the first frame (or of the last new count) plus i / rate.
//
// Each frame's sound follows the one before, which strays from the stamps wherever a frame's samples disagree
// with them (a resampler set up anew at a change of format, the priming of pieces coded apart and joined).
// The rules, in one place:
// - A frame stamped within kDriftSeconds of where the sound ends goes on from there.
// - A frame stamped further ahead starts at its stamp, the gap silent, when its stamp lies within the file's span
//   (its pictures so far, its declared length) or no more than kLongestGapSeconds ahead: sound missing from a
//   recording is silence on the pictures' time. Past the span and further ahead, the stamps are a new count (a
//   recording joined to another, a clock set anew) and the sound goes on from where it is.
// - A frame stamped behind where the sound ends, while the stamps still rise from a frame that was on its stamps,
//   means the sound ran longer than its stamps: up to kLongestOverlapSeconds of what comes next is dropped.
// - Stamps that go back (a frame stamped before the frame before it), or that lag the sound by more than that,
//   say nothing a frame can be placed by: the frame is taken as it comes, after the sound so far, and the time
//   is never moved back. The stamps are followed again from the next frame stamped past the sound's end. So
//   stamps going back neither lose sound nor make silence: the track is never longer than its span and its sound.
#include <cstdint>

class SoundPlacement {
public:
    // How far the sound may stray from its stamps: well under a picture, and past the rounding of containers
    // that keep milliseconds.
    static constexpr double kDriftSeconds = 0.02;
    static constexpr double kLongestGapSeconds = 10.0;
    // No drift makes more.
    static constexpr double kLongestOverlapSeconds = 1.0;

    explicit SoundPlacement(int sampleRate) : rate(sampleRate) {}

    // The file reaches at least this far, in the stamps' seconds: a picture's end, or the declared length.
    void extendSpan(double seconds);

    // For a frame stamped `seconds` (NaN: none) when the track's output, counted at the output rate, ends at
    // `position`: how many output frames of silence go before it (> 0), or how many of the next are dropped (< 0).
    int64_t place(double seconds, int64_t position);

private:
    const double rate;
    double spanEnd = 0.0;
    bool anchored = false;
    double anchorSeconds = 0.0;
    int64_t anchorPosition = 0;
    double lastStamp = 0.0;
    bool lastOnStamps = false;
};
