#pragma once
// Where each frame of a sound track goes by its time stamp, so the track's sample i plays at the time its
// pictures show: sample 0 is the first picture (FileClock), and sample i belongs to that time plus i / rate. A
// file without pictures (a sound file) starts where its stamps start.
//
// Each frame's sound follows the one before, which strays from the stamps wherever a frame's samples disagree
// with them (a resampler set up anew at a change of format, the priming of pieces coded apart and joined).
// A frame's place is decided from the sound after it, up to kLookAheadSeconds of it (LookAhead). The rules, in one
// place:
// - A frame stamped within kDriftSeconds of where the sound ends goes on from there, unless it is off by more
//   than kStampSeconds and the frames after it go on from its own stamp, to within kStampSeconds, for
//   kFollowedSeconds: then it is placed at its stamp, after silence or less what is dropped. Pieces coded apart and
//   joined end a few hundredths of a second longer or shorter than their stamps say, and their pictures are on
//   the stamps: taken as drift, the offsets of a few joins add up past a picture. Stamps that stray and come
//   back, or that the frames after them do not follow to the millisecond, move nothing.
// - Frames that go on from each other, each stamped within kStampSeconds of where the one before ends, are one run
//   (Run), placed as one: the first frame's place is the run's, and the rest go on from it.
// - A run whose stamp leaves that line is damaged when the sound after it comes back to the line and keeps it: a
//   damaged Matroska cluster time, or a laced block, gives a whole stretch of frames one wrong stamp, and a frame
//   inside it may keep its own. Each run after it lies nearer the line it left (going on from the sound's end, or
//   within kDriftSeconds of it) or the new one (going on from its stamp), and the sound is weighed in seconds,
//   never in frames (keptSound). The run is damaged when at least kKeptSeconds after the last run on the new line
//   keep the old one: the sound after a damaged stretch decides it, whatever lies inside it, and a long stretch is
//   not outvoted by its own frames. It is damaged too when, from the first run that comes back, at least as many
//   seconds keep the old line as the new one, and at least kKeptSeconds (any, where the track ends): stamps that
//   stray a few hundredths of a second and come back (MPEG-TS gives the frames of one packet stamps counted at the
//   stream's first rate, which drift from the frames' own rate until the next packet's stamp) are on the old line
//   most of the time, and move nothing. Sound that comes back alone, which the sound after it does not follow,
//   decides nothing: a stray stamp within a real gap's look-ahead, however many frames it is written in. Where the
//   sound at the look-ahead's end has come back for less than kKeptSeconds, the look-ahead goes on until what
//   follows decides it (ready), up to kKeptSeconds more.
//   A damaged run is taken as it comes and the sound after it stays on its own stamps: a run of damaged stamps
//   neither moves the sound after it nor makes silence. The last frame, which no frame follows, is believed when
//   the frame before it was on its stamps.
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
    static constexpr double kFollowedSeconds = 0.25;
    static constexpr double kLongestGapSeconds = 10.0;
    // No drift makes more.
    static constexpr double kLongestOverlapSeconds = 1.0;
    // The sound after a run that its place is decided by: a run of damaged stamps up to this long is told from a gap (a
    // Matroska cluster holds at most five seconds), whatever the frames' size, rate and channels. Frames that go on
    // from each other are held as one run, so what is held follows these seconds and the stamps' breaks, not the number
    // of frames.
    static constexpr double kLookAheadSeconds = 6.0;
    // The least sound after a run, keeping the line the run left, that says the run is damaged: a stray stamp or a
    // few do not.
    static constexpr double kKeptSeconds = 0.5;
    // The least a frame counts for in the look-ahead: one sample at the highest rate a track is read at (a frame
    // without samples counts so too), so that the runs of 6 s are bounded in number however they break.
    static constexpr int kHighestRate = 768000;

    // A frame's stamp in seconds (NaN: none) and its length.
    struct Stamp {
        double seconds;
        double length;
    };

    // Frames that go on from each other, held and placed as one: the first one's stamp (NaN: none; frames
    // without stamps go on from the frames before them), the length of them all and of the first, how many, and
    // where the last starts, in seconds after the first.
    struct Run {
        double seconds;
        double length;
        double firstLength;
        int64_t frames;
        double lastStart;
        // The seconds the run counts for in the look-ahead: at least one sample at kHighestRate a frame.
        double counted;
        // The stamp where the run would go on.
        double end() const { return seconds + length; }
    };

    // The runs of frames read and not yet placed, in order: the next to place, then those after it. Frames are
    // added as they are read, each going on the last run when it goes on from it, and the first run is placed
    // once the sound after its first frame reaches the look-ahead (ready), or the track ends. So what is held is a
    // few numbers a break in the stamps, whatever the frames hold.
    class LookAhead {
    public:
        // The frame goes on from the last run (or has no stamp, after a run that has one): it joins it.
        bool goesOn(const Stamp& stamp) const;
        // Adds a frame; true when it starts a run, false when it joins the last one.
        bool push(const Stamp& stamp);
        // Counted seconds of the sound after the first run's first frame (0 while no frame follows it).
        double secondsAfterFirst() const;
        bool empty() const { return size() == 0; }
        size_t size() const { return runs.size() - firstIndex; }
        const Run& first() const { return runs[firstIndex]; }
        std::span<const Run> after() const;
        // Forgets the first.
        void pop();

    private:
        // What a frame counts for in the look-ahead: its length, and at least one sample at kHighestRate.
        static double counted(double length);

        std::vector<Run> runs;
        // Where the first run not yet placed is in `runs`: those before it were placed, and go now and then so
        // that the vector stays as long as the look-ahead.
        size_t firstIndex = 0;
        // Counted seconds of all the runs held.
        double heldSeconds = 0.0;
    };

    explicit SoundPlacement(int sampleRate) : rate(sampleRate) {}

    // The time of the track's first sample: the first picture's. Before the first frame is placed.
    void startAt(double seconds);
    // The file reaches at least this far, in the stamps' seconds: a picture's end, or the declared length.
    void extendSpan(double seconds);

    // The first run of `ahead` can be placed when the track's output ends at `position`: the sound after its first
    // frame reaches kLookAheadSeconds, and the sound at the look-ahead's end has not come back to the sound's line
    // for less than kKeptSeconds (what follows it decides whether the run is damaged: the look-ahead goes on, up
    // to kKeptSeconds more).
    bool ready(const LookAhead& ahead, int64_t position) const;

    // For `run` when the track's output, counted at the output rate, ends at `position`: how many output frames
    // of silence go before it (> 0), or how many of the next are dropped (< 0). `after` are the runs that follow
    // it, in order, as far as the reader looked ahead; `ends`: the track ends with them.
    int64_t place(const Run& run, std::span<const Run> after, bool ends, int64_t position);

private:
    // Moves the track's time to `seconds` at `position`.
    void anchorAt(double seconds, int64_t position);
    // Seconds that the run's stamp lies ahead of the sound's end, when the track's output ends at `position`.
    double aheadOf(const Run& run, int64_t position) const;
    // `next` keeps the old line (the sound's, `ahead` seconds behind the new one) rather than the new one (going
    // on from the run's stamp, which puts it at `fromStamp`): it lies within kDriftSeconds of the old, or nearer it.
    static bool keepsOldLine(const Run& next, double fromStamp, double ahead);
    // The sound after a run whose stamp lies `ahead` of the sound's end, weighed in seconds by the line each later
    // run keeps.
    struct Lines {
        // From the first run that comes back to the old line, on the old line and on the new.
        double onOld = 0.0;
        double onNew = 0.0;
        bool returned = false;
        // On the old line since the last run on the new.
        double oldSinceNew = 0.0;
    };
    static Lines linesAfter(const Run& run, std::span<const Run> after, double ahead);
    // The sound after `run`, whose stamp lies `ahead` of the sound's end, comes back to the sound's line and keeps
    // it; `ends`: the track ends with `after`.
    static bool keptSound(const Run& run, std::span<const Run> after, double ahead, bool ends);
    // The run goes on from its own stamp, to within kStampSeconds, for kFollowedSeconds.
    static bool keepsItsStamp(const Run& run);
    // The frame after the run's first goes on from its stamp.
    static bool goesOn(const Run& run, std::span<const Run> after);
    // Where the track of a file without pictures starts: the stamp of the first frame the next one goes on from,
    // less the frames before it.
    static double lineStart(const Run& run, std::span<const Run> after);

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
