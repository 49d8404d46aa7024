#pragma once
// Where each frame of a sound track goes by its time stamp, so the track's sample i plays at the time its
// pictures show: sample 0 is the first picture, and sample i belongs to that time plus i / rate. A file without
// pictures (a sound file) starts at its first frame.
//
// Each frame's sound follows the one before, which strays from the stamps wherever a frame's samples disagree
// with them (a resampler set up anew at a change of format, the priming of pieces coded apart and joined).
// The rules, in one place:
// - A frame stamped within kDriftSeconds of where the sound ends goes on from there.
// - A frame whose stamp disagrees with where the sound ends, and which the next frame's stamp contradicts (the
//   next frame lies nearer to going on from the sound's end than to going on from this stamp), has a damaged
//   stamp: it is taken as it comes, and the sound after it stays on its own stamps. So one stray stamp neither
//   moves the sound after it nor makes silence. The last frame, which no frame follows, is believed when the
//   frame before it was on its stamps.
// - A frame stamped further ahead starts at its stamp, the gap silent, when its stamp lies within the file's span
//   (its pictures so far, its declared length) or no more than kLongestGapSeconds ahead: sound missing from a
//   recording is silence on the pictures' time. This holds at the start too: sound that starts after the first
//   picture starts after silence. Past the span and further ahead, the stamps are a new count (a recording joined
//   to another, a clock set anew) and the sound goes on from where it is.
// - Sound stamped before the first picture is left out, up to kLongestGapSeconds of it (a camera that starts its
//   sound early, a file cut without coding it anew); sound further before it is a count of its own and starts
//   with the first picture.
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

    // One frame's stamps, in seconds: its own (NaN: none), its length, and the next frame's (NaN: one without a
    // stamp), unless it is the track's last.
    struct Stamps {
        double seconds;
        double length;
        double next;
        bool last = false;
    };

    explicit SoundPlacement(int sampleRate) : rate(sampleRate) {}

    // The time of the track's first sample: the first picture's. Before the first frame is placed.
    void startAt(double seconds);
    // The file reaches at least this far, in the stamps' seconds: a picture's end, or the declared length.
    void extendSpan(double seconds);

    // For a frame when the track's output, counted at the output rate, ends at `position`: how many output frames
    // of silence go before it (> 0), or how many of the next are dropped (< 0).
    int64_t place(const Stamps& frame, int64_t position);

private:
    // Moves the track's time to `seconds` at `position`.
    void anchorAt(double seconds, int64_t position);
    // The next frame says this one's stamp, `ahead` of the sound's end, is damaged.
    static bool contradicted(const Stamps& frame, double ahead);

    const double rate;
    double spanEnd = 0.0;
    bool anchored = false;
    // Nothing placed yet.
    bool atStart = true;
    double anchorSeconds = 0.0;
    int64_t anchorPosition = 0;
    double lastStamp = 0.0;
    bool lastOnStamps = false;
};
