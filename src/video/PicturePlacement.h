#pragma once
// Where each picture of a video is shown, by its stamp and its neighbours' stamps. Honest files are the norm: a
// picture whose stamp keeps the order of its neighbours is shown at its stamp however far from them it lies (a
// time-lapse start, a camera that stalls after its first pictures). A stamp is damaged only when its neighbours
// agree against it, and then only the damaged picture moves, never those before or after it.
//
// The one judgement (outOfLine): a picture is out of line with the pictures on one side of it when, counted from
// the nearest of them that disagrees with it in order (stamped before it though it comes after it, or the other
// way round), those that disagree are more than an honest stream's reordering allows, at least two (one picture
// that comes back alone decides nothing), and more than those that keep its order. So a damaged run of pictures
// stamped alike (one damaged Matroska cluster time) does not vouch for itself: the votes start where the pictures
// come back; and a lone stray after a real jump does not undo the jump. Each picture counts for one period:
// pictures have no length of their own, and the step to a damaged neighbour says nothing.
//
// It serves the file's zero (FileClock, on packets in decoding order, where an honest picture may disagree with as
// many pictures as the stream reorders) and the placement of each picture the decoder gives (place, in showing
// order, where honest stamps rise):
// - a picture stamped at or before the picture placed before it is out of order: it is placed a period after
//   that one, kept short of the next picture above it, so it shows in its place or not at all;
// - a picture stamped ahead is damaged when the pictures after it come back below its stamp (outOfLine; those
//   that then pass its stamp on the line of the first that came back vote against it too, so a picture stamped a
//   few periods late is told): it is placed a period after the picture before it, kept short of the first that
//   came back;
// - after an open or a seek there is no picture before: the first picture is judged by the pictures after it
//   alone, and a damaged one is placed a period for each picture from it to the first that came back, before
//   that one. So a seek shows what the decode from the start shows, whatever the first picture decoded says.
#include <cstdint>
#include <span>

namespace PicturePlacement {

// The pictures a placement looks ahead at: a run of up to three pictures damaged alike is told from a real jump
// by the two or more after it that come back.
constexpr int kLookAhead = 5;

// Whether a picture stamped `own` is out of line with `side`, the stamps of the pictures on one side of it in
// order going away from it (the nearest first): the pictures after it (`later`) disagree when stamped before it,
// those before it when stamped after it. `reordered`: how many pictures may disagree in an honest stream (its
// reorder delay, in decoding order; 0 in showing order). Equal stamps, and kNone, neither agree nor disagree. With a
// `period` (showing order, the pictures after it), a later picture past `own` that lies nearer the line of the first
// that came back than the line of `own` disagrees too. How many pictures disagree when it is out of line (the most
// out of line is taken out first); else 0.
constexpr int64_t kNone = INT64_MIN;
int outOfLine(int64_t own, std::span<const int64_t> side, bool later, int reordered, int64_t period = 0);

// Where a picture stamped `own` is shown, after the picture placed at `before` (kNone after an open or a seek),
// followed by the pictures stamped `after` (showing order, up to kLookAhead of them), in a stream of `period`.
int64_t place(int64_t before, int64_t own, std::span<const int64_t> after, int64_t period);

} // namespace PicturePlacement
