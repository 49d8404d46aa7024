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
//
// The zero is where those pictures agree, never one stamp alone: a damaged stamp (a composition offset of -100 s,
// one picture stamped 0 among pictures from 10 s, a first picture stamped 10 s late) would otherwise move the whole
// timeline and the sound with it. Pictures far apart in order (a time-lapse start, a camera that stalls after its
// first pictures) are honest: they start the timeline where the first of them is.
#include <cstdint>
#include <functional>

struct AVFormatContext;
struct AVPacket;

namespace FileClock {

// The first pictures looked at: a picture shown first may come a few packets after the first one (reordering).
constexpr int kPictures = 16;
// The most read before the first picture: sound of an hour and more at a camera's rates.
constexpr int64_t kMaxLeadBytes = int64_t(256) << 20;

// One picture's stamps as its packet carries them, in decoding order.
struct Picture {
    int64_t stamp;  // the time it is shown at, else its decoding time
    bool key;       // it can be decoded on its own
    bool discarded; // kept before a cut only to decode the pictures after it
};

// The zero of `pictures` (in decoding order, in a stream that reorders up to `reordered` pictures): the earliest
// stamp of the pictures that are shown and believed (PicturePlacement's judgement). Left out are
// - stamps out of line with the pictures on one side of them (more than `reordered` pictures disagree with them in
//   order, and outweigh those that keep it), taken out greedily, the most out of line first; a stamp that keeps
//   the order of its neighbours is believed however far from them it lies (a time-lapse start, a stall);
// - pictures decoded after the first believed key picture but stamped before it: either leading pictures of an
//   open group, which refer to a picture before the file's start and are never shown, or damaged.
// Damaged pictures decoded before the first believed one are shown before it: the zero is a period earlier for
// each. AV_NOPTS_VALUE when `pictures` has none that is shown. `period`, when given, is set to the pictures'
// period: the middle one of the steps between their believed stamps (0 when there is none).
int64_t agreedZero(const Picture* pictures, int count, int reordered, int64_t* period = nullptr);

// The picture stream a video shows: the best one that is not a cover picture (an m4a or mp3 with art holds one
// picture with no time of its own, which is no video); -1 when there is none.
int pictureStream(AVFormatContext* format);

// What the read of the first pictures found.
struct First {
    // The zero, in the picture stream's time base; see firstPicture.
    int64_t zero;
    // The picture packets read.
    int packets = 0;
    // The pictures' period in the stream's time base; 0 when unknown.
    int64_t period = 0;
};

// The first kPictures pictures of `stream` that are shown (packets marked to be discarded, which an edit list
// keeps before a cut, are not), read from where the demuxer stands: after probing, the start of the file.
// `picture`, when given, is handed each picture packet read, so that an open that lacks the pictures' size
// decodes one. Leaves the demuxer anywhere: the caller seeks.
First readFirstPictures(AVFormatContext* format, int stream, const std::function<bool()>& stop = {},
                        const std::function<void(const AVPacket*)>& picture = {});

// The zero of `stream`, in its time base, from its first pictures (readFirstPictures). When no picture comes
// within kMaxLeadBytes, or `stop` says so, the stream's own start time; AV_NOPTS_VALUE when it has none.
int64_t firstPicture(AVFormatContext* format, int stream, const std::function<bool()>& stop = {});

} // namespace FileClock
