#pragma once
// Where each picture of a video is shown, by its stamp and its neighbours' stamps. Honest files are the norm: a
// picture whose stamp keeps the order of its neighbours is shown at its stamp however far from them it lies (a
// time-lapse start, a camera that stalls after its first pictures, a pause). A stamp is damaged only when its
// neighbours agree against it, and then only the damaged pictures move, never those before or after them.
//
// Two judgements share the idea that the votes start where the pictures come back:
// - disagreeing, in pictures, serves the file's zero (FileClock, on packets in decoding order, where an honest
//   picture may disagree with as many pictures as the stream reorders);
// - place, in seconds as the sound's vote (SoundPlacement), places each picture the decoder gives (in showing
//   order, where honest stamps rise), judged by the stamps of the pictures after it, read ahead from their packets
//   (up to kLookAheadSeconds and kKeptSeconds of pictures, each counted for a period, in decoding order: an honest
//   stream's reordering keeps every picture after it stamped after it):
//   - a picture stamped at or before the picture placed before it is out of order: it is placed a period after that
//     one, kept short of the next picture above it, so it shows in its place or not at all;
//   - a picture stamped ahead leaves the line; the pictures after it that come back below its stamp, and those that
//     go on from them rather than from it, are on the old line, the rest (a run stamped alike, one damaged Matroska
//     cluster time or several damaged PES headers) on the new one. It is damaged when, from the first that came
//     back, at least two pictures and kKeptSeconds keep the old line (any two where the stream ends), and more than
//     keep the new one: a run up to kLookAheadSeconds long does not vouch for itself, a jump that the pictures after
//     it keep (a pause, a join) is honoured, and a stray that comes back alone decides nothing. A damaged picture is
//     placed a period after the picture before it, kept short of the first that came back;
//   - after an open or a seek there is no picture before: a damaged first picture is placed a period for each
//     picture of its run from it on, before the first that came back. So a seek shows what the decode from the start
//     shows, whatever the first picture decoded says;
//   - a picture without a stamp (Matroska blocks stamped before 0) is placed by its neighbours: after the picture
//     before it, or, first after an open or a seek, a period for each picture without a stamp before the first
//     picture after it that has one.
#include "SoundPlacement.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace PicturePlacement {

constexpr int64_t kNone = INT64_MIN;

// The pictures after a picture that its place is decided by: a run of damaged stamps up to this long is told from
// a real jump, as the sound's (a Matroska cluster holds at most five seconds).
constexpr double kLookAheadSeconds = SoundPlacement::kLookAheadSeconds;
// The least of the pictures after a run, keeping the line it left, that says the run is damaged, as the sound's.
constexpr double kKeptSeconds = SoundPlacement::kKeptSeconds;
// The pictures an honest stream may hold back for reordering (H.264's and H.265's most): read on past the look-ahead
// so that the last of them are seen.
constexpr size_t kReordered = 16;
// The highest rate the look-ahead is counted at: a stream that says more (a rate the probe took from a time base)
// looks ahead no further than this many pictures.
constexpr double kHighestRate = 240.0;

// How many pictures after the one placed are read ahead in a stream of `fps` pictures a second.
size_t picturesAhead(double fps);

// The least of the pictures that keep the old line, after a run, to say the run is damaged: kKeptSeconds of them in
// a stream of a picture every `period` (`second` a second, in the same stamps), and at least two.
int64_t keptPictures(int64_t period, int64_t second);

// How many pictures disagree with a picture stamped `own` when it is out of line with `side`, the stamps of the
// pictures on one side of it in order going away from it (the nearest first); else 0. The pictures after it
// (`later`) disagree when stamped before it, those before it when stamped after it. Counted from the nearest that
// disagrees, those that disagree must be more than an honest stream's reordering allows (`reordered`, its reorder
// delay in decoding order), at least two, and more than those that keep its order. Equal stamps, and kNone, neither
// agree nor disagree.
int disagreeing(int64_t own, std::span<const int64_t> side, bool later, int reordered);

// Where a picture stamped `own` is shown, after the picture placed at `before` (kNone after an open or a seek),
// followed by the pictures stamped `after` (in decoding order, as read ahead; kNone for one without a stamp), which
// reach the end of the stream when `toTheEnd`. `period` and `second` are a picture's period and a second in stamps.
int64_t place(int64_t before, int64_t own, std::span<const int64_t> after, bool toTheEnd, int64_t period,
              int64_t second);

} // namespace PicturePlacement
