#pragma once
// Where the decode for a seek starts in a file without an index (MPEG-TS): the last key picture at or before the
// seek's time, since the pictures after any other point cannot be decoded from there. The library seeks such a
// file by the stamps it meets as it reads, and lands on some packet near the time asked for. The rule:
// - The first key picture read from where a seek to a time landed starts the decode when its own time is at or
//   before the target's, and a decode from it shows whole pictures by then: a key picture where a refresh begins
//   (RecoveryPoint) is read on to its first whole picture, and when that comes after the target the key picture
//   before it is searched for. Decoding stamps only grow, so once a packet decoded after the target is read, or a
//   key picture after the target, or the end of the file, there is none in between. A key picture stamped below a
//   picture read before it in the same step is out of order (one of a run stamped early, which play shows after
//   the pictures before it) and is passed over like any other picture.
// - Else the search is made again from further back: a second, then twice as far each time, at most from a second
//   before the first picture, where the file starts and whose first key picture is taken whatever its time (a
//   file sought by its stamps is read from its first byte there: readFromTheFirstByte). A step reads only up to
//   where the step before it began, which that step searched already: a group of 60 s is read once, not twice.
// - The search reads at most kBytes over all its steps, counted anew from each key picture where a refresh begins
//   met at or before the target. A stream that marks no key picture within them (a group of hours, or none at
//   all) is decoded from where a seek to the target lands: the decoder makes what it can of the pictures from
//   there, instead of reading the whole file before showing any.
// - It gives up at once (between two packets, and in the library's waits on the file, where the caller's stop of
//   its reader asks the same) when `giveUp` says so: a new seek or a close does not wait for the search.
#include <cstdint>
#include <functional>

struct AVFormatContext;
struct AVPacket;

namespace KeyPictureSearch {

// The most a search reads, over all its steps. Going back twice as far each time, and each step reading only what
// the one before did not, it reads up to about twice the group it lands in: 225 MB for a group of 60 s at
// 30 Mbit/s. Bounded by bytes, not pictures, so that groups of thousands of tiny pictures are searched whole.
constexpr int64_t kBytes = int64_t(512) << 20;

// A file without an index that the library seeks by the stamps it meets as it reads (MPEG-TS): its start is read
// from its first byte, since its first decoding stamps may lie further before its first picture than any margin
// (B-pictures a second apart put them 2 s before it), and a seek by them lands past its first key picture.
bool readFromTheFirstByte(const AVFormatContext* format);

enum class Result {
    KeyPicture, // `pending` holds the key picture to decode first, the demuxer stands after it
    Landed,     // no key picture within the bytes allowed: the demuxer stands where a seek to the target landed
    Failed,     // the file cannot be sought
    GaveUp,     // `giveUp` said so: the demuxer stands anywhere
};

// Seeks `stream` of `format` for a decode of the picture at `target` (in the stream's time base), the file's first
// picture being stamped `zero`. `pending` is emptied first. `seekTo`, when given, seeks the file to a stamp in place
// of the library's seek by the stream's index (false when it cannot).
Result seek(AVFormatContext* format, int stream, int64_t zero, int64_t target, AVPacket* pending,
            int64_t bytes = kBytes, const std::function<bool()>& giveUp = {},
            const std::function<bool(int64_t)>& seekTo = {});

} // namespace KeyPictureSearch
