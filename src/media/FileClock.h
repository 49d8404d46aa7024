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
// one picture stamped 0 among pictures from 10 s, a first picture stamped 10 s late, a run of pictures stamped alike
// 20 s late at the start) would otherwise move the whole timeline and the sound with it. Pictures far apart in order
// (a time-lapse start, a camera that stalls after its first pictures) are honest: they start the timeline where the
// first of them is, as long as the sound starts beside them. A first picture stamped far before all the sound and
// all the pictures after it is damaged (stamped 1,000 s early, it would hold itself still for 1,000 s, or start
// the sound an hour and more after the zero).
#include <cstdint>
#include <functional>

struct AVFormatContext;
struct AVPacket;

namespace FileClock {

// The fewest pictures looked at: a picture shown first may come a few packets after the first one (reordering).
constexpr int kPictures = 16;
// The pictures read, counted in seconds (pictures times their period): a run of damaged stamps at the start as long
// as the sound's look-ahead, and as many honest pictures after it to outweigh it.
constexpr double kReadSeconds = 12.5;
// The pictures a stamp is judged by on either side, counted in seconds: longer than a damaged run.
constexpr double kJudgedSeconds = 6.5;
// The most pictures read and judged on either side, whatever their rate: the judgement takes a round over the
// pictures read for each one taken out (512 pictures of random stamps take 0.4 s). At 30 pictures a second they hold
// the whole of kReadSeconds; at 60, a run of damaged stamps up to 4 s is judged.
constexpr int kMostPictures = 512;
constexpr int kMostJudged = 256;
// The most read before the first picture: sound of an hour and more at a camera's rates.
constexpr int64_t kMaxLeadBytes = int64_t(256) << 20;

// One picture's stamps as its packet carries them, in decoding order.
struct Picture {
    int64_t stamp;  // the time it is shown at, else its decoding time; AV_NOPTS_VALUE when it has none
    bool key;       // it can be decoded on its own
    bool discarded; // kept before a cut only to decode the pictures after it
};

// What the rest of the file says of the pictures' stamps, in their time base.
struct Around {
    // The time base's second; 0 when unknown (the pictures are then judged by kPictures on either side).
    int64_t second = 0;
    // The earliest stamp of the sound read beside the pictures; INT64_MIN (AV_NOPTS_VALUE) when there is none.
    int64_t soundStart = INT64_MIN;
};

// The zero of `pictures` (in decoding order, in a stream that reorders up to `reordered` pictures): the earliest
// stamp of the pictures that are shown and believed (PicturePlacement's judgement). Left out are
// - stamps out of line with the pictures on one side of them (more than `reordered` pictures disagree with them in
//   order, and outweigh those that keep it), each judged by the pictures in kJudgedSeconds on either side, taken
//   out greedily, the most out of line first; a stamp that keeps the order of its neighbours is believed however
//   far from them it lies (a time-lapse start, a stall);
// - the earliest picture while it lies further than the sound's longest gap (SoundPlacement::kLongestGapSeconds)
//   before both the sound's first stamp and every other picture: no honest start lies that far from its sound.
//   Without sound the order is believed;
// - pictures decoded after the first believed key picture but stamped before it: either leading pictures of an
//   open group, which refer to a picture before the file's start and are never shown, or damaged.
// Pictures without a stamp count as damaged. Damaged pictures shown before the first believed one are shown before
// it, a period each, as the decoder places them: the zero is a period earlier for each. Where pictures are reordered,
// those are the damaged pictures decoded before the first believed key picture that are not shown among the believed
// ones (in the places their stamps leave empty); a picture out of line that is stamped just after all the believed
// ones is an honest reference picture reordered deeper than `reordered` says. AV_NOPTS_VALUE when `pictures` has
// none that is shown. `period`, when given, is set to the pictures' period: the middle one of the steps
// between their believed stamps (0 when there is none).
int64_t agreedZero(const Picture* pictures, int count, int reordered, const Around& around, int64_t* period = nullptr);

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
    // The first key picture carries no stamp (Matroska's blocks stamped before 0), and the stamp of the first key
    // picture that carries one (AV_NOPTS_VALUE when none was read): a demuxer's seek passes over pictures without
    // a stamp, so the pictures before that one are found only by reading the file from its start.
    bool unstampedKey = false;
    int64_t stampedKey = INT64_MIN;
};

// The first pictures of `stream` that are shown (packets marked to be discarded, which an edit list keeps before a
// cut, are not), at least kPictures and kReadSeconds of them, with the first stamp of the sound read beside them,
// read from where the demuxer stands: after probing, the start of the file.
// `picture`, when given, is handed each picture packet read, so that an open that lacks the pictures' size
// decodes one. Leaves the demuxer anywhere: the caller seeks.
First readFirstPictures(AVFormatContext* format, int stream, const std::function<bool()>& stop = {},
                        const std::function<void(const AVPacket*)>& picture = {});

// The zero of `stream`, in its time base, from its first pictures (readFirstPictures). When no picture comes
// within kMaxLeadBytes, or `stop` says so, the stream's own start time; AV_NOPTS_VALUE when it has none.
int64_t firstPicture(AVFormatContext* format, int stream, const std::function<bool()>& stop = {});

} // namespace FileClock
