#pragma once
// Where each frame of a sound track goes by its time stamp, so the track's sample i plays at the time its
// pictures show: sample 0 is the first picture (FileClock), and sample i belongs to that time plus i / rate. A
// file without pictures (a sound file) starts where its stamps start.
//
// Each frame's sound follows the one before, which strays from the stamps wherever a frame's samples disagree
// with them (a resampler set up anew at a change of format, the priming of pieces coded apart and joined).
// A frame's place is decided from the frames after it, up to kLookAheadSeconds of them (LookAhead). The rules, in
// one place:
// - A frame stamped within kDriftSeconds of where the sound ends goes on from there, unless it is off by more
//   than kStampSeconds and the frames after it go on from its own stamp, to within kStampSeconds, for
//   kKeptSeconds: then it is placed at its stamp, after silence or less what is dropped. Pieces coded apart and
//   joined end a few hundredths of a second longer or shorter than their stamps say, and their pictures are on
//   the stamps: taken as drift, the offsets of a few joins add up past a picture. Stamps that stray and come
//   back, or that the frames after them do not follow to the millisecond, move nothing.
// - A frame whose stamp leaves that line starts a run of damaged stamps when the frames after it come back to the
//   line and keep it: a damaged Matroska cluster time, or a laced block, gives a whole run of frames one wrong
//   stamp. Each frame after it votes for the line it lies nearer, going on from the sound's end or going on from
//   the frame's stamp (for the sound's end where it lies within kDriftSeconds of it), and the votes are counted
//   from the first frame that comes back: the run is damaged when, from there on, at least as many keep the old
//   line as the new one. So the frames that keep the old line after a run decide it, a long run is not outvoted
//   by its own frames, and one frame that comes back alone, which the frames after it do not follow (a stray
//   stamp within a real gap's look-ahead), decides nothing. Stamps that stray a few hundredths of a second and
//   come back (MPEG-TS gives the frames of one packet stamps counted at the stream's first rate, which drift from
//   the frames' own rate until the next packet's stamp) are on the old line most of the time, and move nothing.
//   A damaged frame is taken as it comes and the sound after the run stays on its own stamps: a run of damaged
//   stamps neither moves the sound after it nor makes silence. The last frame, which no frame follows, is
//   believed when the frame before it was on its stamps.
// - A jump the frames after it keep is real. A frame stamped further ahead starts at its stamp, the gap silent,
//   when its stamp lies within the file's span (its pictures so far, its declared length) or no more than
//   kLongestGapSeconds ahead: sound missing from a recording is silence on the pictures' time. This holds at the
//   start too: sound that starts after the first picture starts after silence. Past the span and further ahead,
//   the stamps are a new count (a recording joined to another, a clock set anew) and the sound goes on from where
//   it is.
// - Sound stamped before the first picture is left out, however long it is: the streams of one file share one
//   clock (a file cut by stream copy starts its pictures at a key picture, seconds after its sound).
// - In a file without pictures the first frame that the frame after it goes on from starts the track: a damaged
//   first stamp is taken as it comes before it.
// - A frame stamped behind where the sound ends, while the stamps still rise from a frame that was on its stamps,
//   or whose next frame goes on from it, means the sound ran longer than its stamps: up to kLongestOverlapSeconds
//   of what comes next is dropped. Pieces coded apart and joined end so: a piece's coder priming and padding make
//   its sound longer than its stamps, and the next piece's first frame is stamped before the last one's.
// - Stamps that go back (a frame stamped before the frame before it), or that lag the sound by more than that,
//   say nothing a frame can be placed by: the frame is taken as it comes, after the sound so far, and the time
//   is never moved back. The stamps are followed again from the next frame stamped past the sound's end. So
//   stamps going back neither lose sound nor make silence: the track is never longer than its span and its sound.
#include <cstdint>
#include <span>
#include <vector>

class SoundPlacement {
public:
    // How far the sound may stray from its stamps: well under a picture, and past the rounding of containers
    // that keep milliseconds.
    static constexpr double kDriftSeconds = 0.02;
    // How exactly honest stamps agree with their samples: two kept to the millisecond are each rounded by up to
    // half of one.
    static constexpr double kStampSeconds = 0.002;
    // How long the frames after a small step must keep it for the sound to follow it.
    static constexpr double kKeptSeconds = 0.25;
    static constexpr double kLongestGapSeconds = 10.0;
    // No drift makes more.
    static constexpr double kLongestOverlapSeconds = 1.0;
    // The frames after a frame that its place is decided by: a run of damaged stamps up to this long is told
    // from a gap (a Matroska cluster holds at most five seconds), whatever the frames' size, rate and channels.
    // A frame ahead costs its stamp and its sound at the output's format, so what is held is bounded by these
    // seconds alone: at most one frame a sample at the highest rate read.
    static constexpr double kLookAheadSeconds = 6.0;
    // The least a frame counts for in the look-ahead: one sample at the highest rate a track is read at (a frame
    // without samples counts so too), so that 6 s are at most 4.6 million frames of a few bytes each.
    static constexpr int kHighestRate = 768000;

    // A frame's stamp in seconds (NaN: none) and its length.
    struct Stamp {
        double seconds;
        double length;
    };

    // The stamps of the frames read and not yet placed, in order: the next frame to place, then those after it.
    // Frames are added as they are read, and the first is placed once the frames after it reach the look-ahead
    // (or the track ends). A stamp costs a few bytes, so the look-ahead's length does not depend on what the
    // frames hold.
    class LookAhead {
    public:
        void push(const Stamp& stamp);
        // The frames after the first reach kLookAheadSeconds: the first can be placed.
        bool full() const { return size() > 1 && secondsAfterFirst >= kLookAheadSeconds; }
        bool empty() const { return size() == 0; }
        size_t size() const { return stamps.size() - firstIndex; }
        const Stamp& first() const { return stamps[firstIndex]; }
        std::span<const Stamp> after() const;
        // Forgets the first.
        void pop();

    private:
        // What a frame counts for in the look-ahead: its length, and at least one sample at kHighestRate.
        static double counted(const Stamp& stamp);

        std::vector<Stamp> stamps;
        // Where the first frame not yet placed is in `stamps`: those before it were placed, and go now and then
        // so that the vector stays as long as the look-ahead.
        size_t firstIndex = 0;
        double secondsAfterFirst = 0.0;
    };

    explicit SoundPlacement(int sampleRate) : rate(sampleRate) {}

    // The time of the track's first sample: the first picture's. Before the first frame is placed.
    void startAt(double seconds);
    // The file reaches at least this far, in the stamps' seconds: a picture's end, or the declared length.
    void extendSpan(double seconds);

    // For `frame` when the track's output, counted at the output rate, ends at `position`: how many output frames
    // of silence go before it (> 0), or how many of the next are dropped (< 0). `after` are the frames that follow
    // it, in order, as far as the reader looked ahead; none for the track's last frame (`last`).
    int64_t place(const Stamp& frame, std::span<const Stamp> after, bool last, int64_t position);

private:
    // Moves the track's time to `seconds` at `position`.
    void anchorAt(double seconds, int64_t position);
    // The frames after this one, `ahead` of the sound's end, come back to the sound's line and keep it.
    static bool comesBack(const Stamp& frame, std::span<const Stamp> after, double ahead);
    // The frames after this one, for kKeptSeconds, go on from its stamp to within kStampSeconds.
    static bool keepsItsStamp(const Stamp& frame, std::span<const Stamp> after);
    // The frame after this one goes on from its stamp.
    static bool goesOn(const Stamp& frame, std::span<const Stamp> after);
    // Where the track of a file without pictures starts: the stamp of the first frame the next one goes on from,
    // less the frames before it.
    static double lineStart(const Stamp& frame, std::span<const Stamp> after);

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
