#pragma once
// Where a video file's time starts: the stamp of the first picture it shows. The streams of one file share one
// clock, so the video panel's pictures, its sound track and Sync Audio's search all count from this one zero,
// whatever the container: the same picture and the same sound get the same time in MP4, MOV, Matroska and
// MPEG-TS.
//
// The library's own start time of the picture stream is not it wherever the probe did not reach the stream's
// first packet: a file cut by stream copy starts its pictures at the next key picture, ten seconds and more
// after its sound, and the library then gives the picture stream the start of the whole file (Matroska,
// MPEG-TS). So the packets are read from the start, without decoding, up to the first pictures.
#include <cstdint>
#include <functional>

struct AVFormatContext;

namespace FileClock {

// The first pictures looked at: a picture shown first may come a few packets after the first one (reordering).
constexpr int kPictures = 16;
// The most read before the first picture: sound of an hour and more at a camera's rates.
constexpr int64_t kMaxLeadBytes = int64_t(256) << 20;

// The earliest stamp, in `stream`'s time base, of the first kPictures pictures that are shown (packets marked to
// be discarded, which an edit list keeps before a cut, are not), read from where the demuxer stands: after
// probing, the start of the file. When no picture comes within kMaxLeadBytes, or `stop` says so, the stream's
// own start time; AV_NOPTS_VALUE when it has none. Leaves the demuxer anywhere: the caller seeks.
int64_t firstPicture(AVFormatContext* format, int stream, const std::function<bool()>& stop = {});

} // namespace FileClock
