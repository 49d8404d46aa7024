#pragma once
// MPEG-TS pieces joined end to end (`cat a.ts b.ts`: camcorder clips, a recording split in files), each stamped from
// its own start: where the pictures' stamps go back, the file's timeline goes on. Every stamp of a piece (its
// pictures', its sound's, its clock references) is read as lying after the piece before: its first picture starts
// where the last picture of the piece before ends, and its sound keeps the same offset, so each sound stays with its
// picture. The library is handed the file with the pieces' stamps so moved (FFmpegFileInput), so its length, its
// seeks by stamps and every reader of the file (pictures, sound) see one timeline, as a video player plays such a
// file through.
//
// A join is where the pictures' decoding stamps go back and the sound's go back with them, there and nowhere else:
// sound that goes on past the place, or goes back only at a join nearby, makes it no join, so a damaged stamp or run
// of them (the first picture's stamped late, a few stamped late among the others, runs beside a join) is left to the
// placement of pictures and sound. Where no sound tells, the pictures on both sides must keep their own count, and
// a jump back is no join when it ends a run stamped late (the pictures after it go on from the line the pictures
// before the run left, up to the sound's look-ahead earlier) or starts a run stamped early (the pictures after the
// run come back to the line before it): a join's next piece starts a count of its own. A jump forward is the file's
// own (a pause) and is kept. Pictures stamped late just before a join, whose sound does not jump with them, are
// damaged: the piece before ends as its honest pictures say, the damaged ones keeping their places in it.
//
// Every picture and sound stamp of the file is read, so that a piece however short (a clip of a few pictures between
// two long ones) is found, and a piece missed could only ever be read as before. The packets are 188 bytes, or 192
// where a camcorder writes a time code before each (.mts, .m2ts); a piece cut short inside a packet (a camera that
// lost power) is followed by the next piece's packets wherever they start. The stamps count in 33 bits and wrap:
// they are read on from the wrap, which is no join.
#include <cstdint>
#include <functional>
#include <vector>

namespace StampJoins {

// The MPEG-TS packet, the packet with a camcorder's time code before it, and the clock its stamps count in.
constexpr int kPacket = 188;
constexpr int kTimeCodedPacket = 192;
constexpr int64_t kClockRate = 90000;

// From byte `position` on (the sync byte of a piece's first stamped packet), every stamp lies `offset` ticks of
// kClockRate later; the piece's packets start every `stride` bytes from there.
struct Join {
    int64_t position;
    int64_t offset;
    int stride = kPacket;
};

// Reads `size` bytes at `position` into `into`, fewer only at the end; how many (< 0 on an error, or to stop).
using Reader = std::function<int64_t(int64_t position, uint8_t* into, int64_t size)>;

// The joins of the file of `size` bytes, in order; none when it is no MPEG-TS, or a read failed.
std::vector<Join> find(const Reader& read, int64_t size);

// Moves the stamps of the packets held in `buffer` (the file's `size` bytes from `at`) by the joins' offsets. A
// packet cut by the buffer's edge is read whole with `read` to find its stamps.
void apply(const std::vector<Join>& joins, int64_t at, uint8_t* buffer, int64_t size, const Reader& read);

} // namespace StampJoins
