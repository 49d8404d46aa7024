#pragma once
// MPEG-TS pieces joined end to end (`cat a.ts b.ts`: camcorder clips, a recording split in files), each stamped from
// its own start: where the pictures' stamps go back, the file's timeline goes on. Every stamp of a piece (its
// pictures', its sound's, its clock references) is read as lying after the piece before: its first picture starts
// where the last picture of the piece before ends, and its sound keeps the same offset, so each sound stays with its
// picture. The library is handed the file with the pieces' stamps so moved (FFmpegFileInput), so its length, its
// seeks by stamps and every reader of the file (pictures, sound) see one timeline, as a video player plays such a
// file through.
//
// A join is where the pictures' decoding stamps go back, the pictures before it keeping the old count and those after
// it the new one, and the sound's stamps go back with them: a damaged stamp that its neighbours do not follow (the
// first picture's stamped late, a few stamped late among the others), or a run of pictures whose sound goes on, is no
// join and is left to the placement of pictures and sound. So is a jump back onto the line that the pictures before
// a jump forward, up to the sound's look-ahead earlier, kept: the end of a run of damaged stamps, which the pictures
// after it go on from, where a join's next piece starts a count of its own. A jump forward is the file's own (a
// pause) and is kept.
//
// The joins are found without reading the whole file: the first picture stamp at byte positions spread over it
// (kMostProbes), a bisection by bytes where they go back, and a read of the packets around the join. Pieces shorter
// than the spread of the probes may go unnoticed in a long file; they are then read as before.
#include <cstdint>
#include <functional>
#include <vector>

namespace StampJoins {

// The MPEG-TS packet and the clock its stamps count in.
constexpr int kPacket = 188;
constexpr int64_t kClockRate = 90000;
// How many positions the file is probed at, at most, and how far apart at least.
constexpr int kMostProbes = 512;
constexpr int64_t kLeastSpacing = 64 << 10;

// From byte `position` on (the first packet of a piece), every stamp lies `offset` ticks of kClockRate later.
struct Join {
    int64_t position;
    int64_t offset;
};

// Reads `size` bytes at `position` into `into`, fewer only at the end; how many (< 0 on an error, or to stop).
using Reader = std::function<int64_t(int64_t position, uint8_t* into, int64_t size)>;

// The joins of the file of `size` bytes, in order; none when it is no MPEG-TS of 188-byte packets, or a read failed.
std::vector<Join> find(const Reader& read, int64_t size);

// Moves the stamps of the packets held in `buffer` (the file's `size` bytes from `at`) by the joins' offsets. A
// packet cut by the buffer's edge is read whole with `read` to find its stamps.
void apply(const std::vector<Join>& joins, int64_t at, uint8_t* buffer, int64_t size, const Reader& read);

} // namespace StampJoins
