#pragma once
// How a video ends: where its last picture ends, and which of its last pictures are damaged. The last pictures have
// no pictures after them to be judged by, so the pictures before them and the sound judge them. Honest files are the
// norm: a camera stopped late, or a slow end, leaves its last pictures seconds apart while its sound goes on to its
// end, and they are shown at their stamps. A last picture far past the steps of the pictures before it and past all
// the sound is damaged (a stamp 20 s late): it is shown a period after the picture before it, and only it moves.
//
// The video lasts until its last picture ends, as the steps before it say, or, where its sound goes on for more than
// a packet after that (one picture with 10 s of sound), until the sound ends: the last picture stays on screen while
// its sound plays, as in any player, and no sound is cut off at the end. The sound's last packet alone may be the
// coder's padding and lengthens nothing.
#include <cstdint>
#include <span>
#include <vector>

namespace LastPictures {

constexpr int64_t kNone = INT64_MIN;

// The steps before a video's (or a piece's) last picture that tell how long it lasts: the shortest of them, since a
// file cut short may lack pictures coded after the last one read, and stamps rounded to the millisecond step by 33
// and 34.
constexpr int kLastSteps = 4;

// Where the last of `latest` (distinct stamps, latest first) ends as the kLastSteps steps before it say: a step after
// it; at it when there is no step to go by.
int64_t endByLastSteps(std::span<const int64_t> latest);

// The sound at the end of a file, in the picture stream's time base; kNone without sound.
struct Sound {
    int64_t lastStart = kNone; // where its last packet starts
    int64_t end = kNone;       // where its last packet ends
};

struct End {
    // Where the video ends, in the picture stream's time base.
    int64_t end = kNone;
    // The last pictures stamped at or past this are damaged (kNone: none are).
    int64_t damagedFrom = kNone;
};

// The end of a video whose latest distinct picture stamps are `latest` (latest first), with `sound` at its end;
// `lasts`: how long a picture alone lasts (its packet's duration, else a period). At most kMaxDamaged of the last
// pictures are found damaged, and each keeps a place in the line: one where the steps before skip a picture, else a
// step after the last honest one.
constexpr int kMaxDamaged = 2;
End end(std::span<const int64_t> latest, int64_t lasts, const Sound& sound);

// Which of `stamps` (pictures in the file's order) the pictures after them came back from: at least `kept` of the
// pictures after it are stamped more than `reordered` below it. A run of damaged stamps in the last seconds of a file
// (stamped 20 s late, then back on the line) is so told from the last pictures, which end the video.
std::vector<bool> cameBackFrom(std::span<const int64_t> stamps, int64_t reordered, size_t kept);

// Where a picture stamped `own`, which end() found damaged, is shown after the picture placed at `before`, with the
// stamps `after` following it (kNone where unknown): a period after `before`, short of the next picture above it.
int64_t placeDamaged(int64_t before, std::span<const int64_t> after, int64_t period);

} // namespace LastPictures
