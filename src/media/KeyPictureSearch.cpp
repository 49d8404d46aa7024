#include "KeyPictureSearch.h"

#include "RecoveryPoint.h"
#include "TimeBase.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

namespace KeyPictureSearch {

namespace {

// What one step found from where a seek to its time landed.
enum class Step {
    AtOrBefore, // a key picture at or before the target, or the first of the file: `pending` holds it
    After,      // none before the target's stamps, the part the step before searched, or the end came
    NotWhole,   // a key picture at or before the target whose pictures are whole only after it (`notWholeAt`)
    OutOfBytes, // the bytes allowed are read
    Failed,     // the file could not be sought
    GaveUp,
};

struct Search {
    AVFormatContext* format;
    int stream;
    int64_t target;
    AVPacket* pending;
    const std::function<bool()>& giveUp;
    // What the file's reader had read when the search began, and the most it may read.
    int64_t readBefore, bytes;
    // Where the last step's first picture began in the file; -1 before the first step.
    int64_t searchedFrom = -1;
    RecoveryPoint recovery;
    // The stamp of the key picture a step found NotWhole.
    int64_t notWholeAt = 0;
    // The seek to a stamp, where the caller gives one.
    const std::function<bool(int64_t)>* seekTo = nullptr;

    bool givenUp() const { return giveUp && giveUp(); }
    bool seekBack(int64_t to) const
    {
        return seekTo && *seekTo ? (*seekTo)(to) : av_seek_frame(format, stream, to, AVSEEK_FLAG_BACKWARD) >= 0;
    }
    bool outOfBytes() const { return format->pb && format->pb->bytes_read - readBefore >= bytes; }
    Step step(int64_t from, bool fromTheStart);
    // With the key picture in `pending`, found by a step from `from`: AtOrBefore when a decode from it shows whole
    // pictures at the target, with the demuxer after it again.
    Step wholeByTheTarget(int64_t from);
    // Back to the key picture that began at byte `position`, found by a step from `from`, into `pending`.
    Step backTo(int64_t position, int64_t from);
};

int64_t stampOf(const AVPacket* packet) { return packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts; }

Step Search::step(int64_t from, bool fromTheStart)
{
    av_packet_unref(pending);
    const bool fromByteZero = fromTheStart && readFromTheFirstByte(format) &&
                              av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    // A stream of a picture or two gives a search by stamps none to land by: the steps go on back to the start.
    if (!fromByteZero && !seekBack(from))
        return givenUp() ? Step::GaveUp : fromTheStart ? Step::Failed : Step::After;
    const int64_t searchedBefore = searchedFrom;
    bool first = true;
    // The highest decoding stamp read in this step.
    int64_t highest = AV_NOPTS_VALUE;
    for (;;) {
        if (givenUp())
            return Step::GaveUp;
        if (av_read_frame(format, pending) < 0)
            return givenUp() ? Step::GaveUp : Step::After; // the seek landed in the last group, after its key picture
        if (pending->stream_index == stream) {
            if (first && pending->pos >= 0)
                searchedFrom = searchedFrom < 0 ? pending->pos : std::min(searchedFrom, pending->pos);
            first = false;
            // The step before read on from here. The file's start is searched for its first key picture, whatever
            // lies past it.
            const bool searched = !fromTheStart && searchedBefore >= 0 && pending->pos >= searchedBefore;
            if (searched) {
                av_packet_unref(pending);
                return Step::After;
            }
            const int64_t at = stampOf(pending);
            // A key picture stamped below a picture decoded before it is out of order: play shows it after that
            // one, not at its stamp, so it is no start for a decode to the target. A decode from one of a run stamped
            // early showed the run's last picture at its own time until the pictures after the run.
            const bool outOfOrder = at != AV_NOPTS_VALUE && highest != AV_NOPTS_VALUE && at < highest;
            if ((pending->flags & AV_PKT_FLAG_KEY) && !outOfOrder) {
                if (fromTheStart || at == AV_NOPTS_VALUE)
                    return Step::AtOrBefore;
                if (at <= target)
                    return wholeByTheTarget(from);
                av_packet_unref(pending);
                return Step::After;
            }
            if (pending->dts != AV_NOPTS_VALUE)
                highest = highest == AV_NOPTS_VALUE ? pending->dts : std::max(highest, pending->dts);
            // Decoding stamps only grow: a key picture met after the target's is after the target.
            if (!fromTheStart && pending->dts != AV_NOPTS_VALUE && pending->dts > target) {
                av_packet_unref(pending);
                return Step::After;
            }
        }
        av_packet_unref(pending);
        if (outOfBytes())
            return Step::OutOfBytes;
    }
}

Step Search::wholeByTheTarget(int64_t from)
{
    const RecoveryPoint::Start start = recovery.start(pending);
    if (start == RecoveryPoint::Start::Whole || pending->pos < 0)
        return Step::AtOrBefore;
    const int64_t key = pending->pos;
    notWholeAt = stampOf(pending);
    // The stream marks key pictures, one a refresh apart: the search back to the one before it is given the bytes
    // allowed anew. Counted over all the steps, a refresh of 4K pictures at hundreds of megabits a second, read on
    // to the target and searched before, spent them, and the seek decoded from where it landed: a picture refreshed
    // in part. A refresh that a seek never makes whole gives none, so that a stream of those alone is not read whole.
    if (start == RecoveryPoint::Start::Later && format->pb)
        readBefore = format->pb->bytes_read;
    if (start == RecoveryPoint::Start::Never) {
        av_packet_unref(pending);
        return Step::NotWhole;
    }
    for (;;) {
        av_packet_unref(pending);
        if (givenUp())
            return Step::GaveUp;
        if (av_read_frame(format, pending) < 0)
            return givenUp() ? Step::GaveUp : Step::NotWhole;
        if (pending->stream_index == stream) {
            const int64_t at = stampOf(pending);
            if (recovery.next(pending) == RecoveryPoint::Next::FirstWhole && (at == AV_NOPTS_VALUE || at <= target))
                return backTo(key, from);
            // Every picture decoded after this one is shown after the target too.
            if (recovery.whole() || (pending->dts != AV_NOPTS_VALUE && pending->dts > target)) {
                av_packet_unref(pending);
                return Step::NotWhole;
            }
        }
        if (outOfBytes()) {
            av_packet_unref(pending);
            return Step::OutOfBytes;
        }
    }
}

Step Search::backTo(int64_t position, int64_t from)
{
    av_packet_unref(pending);
    // A file sought by its stamps may land elsewhere a second time: it is sought by the key picture's byte. Any
    // other lands where the step's own seek landed, at or before the key picture.
    const bool sought = readFromTheFirstByte(format) ? av_seek_frame(format, -1, position, AVSEEK_FLAG_BYTE) >= 0
                                                     : seekBack(from);
    if (!sought)
        return givenUp() ? Step::GaveUp : Step::Failed;
    for (;;) {
        if (givenUp())
            return Step::GaveUp;
        if (av_read_frame(format, pending) < 0)
            return givenUp() ? Step::GaveUp : Step::After;
        if (pending->stream_index == stream && pending->pos == position)
            return Step::AtOrBefore;
        // Not found again where it was: the search goes on before it.
        if (pending->stream_index == stream && pending->pos > position) {
            av_packet_unref(pending);
            return Step::After;
        }
        av_packet_unref(pending);
        if (outOfBytes())
            return Step::OutOfBytes;
    }
}

} // namespace

bool readFromTheFirstByte(const AVFormatContext* format)
{
    return format->iformat && (format->iformat->flags & AVFMT_TS_DISCONT);
}

Result seek(AVFormatContext* format, int stream, int64_t zero, int64_t target, AVPacket* pending, int64_t bytes,
            const std::function<bool()>& giveUp, const std::function<bool(int64_t)>& seekTo)
{
    av_packet_unref(pending);
    const double unit = av_q2d(format->streams[stream]->time_base);
    const int64_t second = TimeBase::second(unit);
    // The last step seeks to a second before the first picture (and before the target), which lands on the start
    // of the file: its decoding stamps start there. A seek to a time between that and the first picture may land
    // after the first key picture, like any other.
    const int64_t earliest = std::min(target, zero) - second;
    Search search{format,  stream, target,
                  pending, giveUp, format->pb ? format->pb->bytes_read : 0,
                  bytes,   -1,     RecoveryPoint(format->streams[stream]->codecpar)};
    search.seekTo = &seekTo;
    // The decoder makes what it can of the pictures from where a seek to `to` lands.
    const auto landAt = [&](int64_t to) {
        av_packet_unref(pending);
        if (search.seekBack(to))
            return Result::Landed;
        return search.givenUp() ? Result::GaveUp : Result::Failed;
    };
    for (int64_t back = 0;;) {
        const int64_t from = std::max(target - back, earliest);
        const bool fromTheStart = from == earliest;
        const int64_t further = back ? 2 * back : second;
        switch (search.step(from, fromTheStart)) {
        case Step::AtOrBefore: return Result::KeyPicture;
        case Step::Failed: return Result::Failed;
        case Step::GaveUp: av_packet_unref(pending); return Result::GaveUp;
        case Step::OutOfBytes: return landAt(target);
        case Step::NotWhole: {
            // The key picture before it is searched for next, from a second before it (further back when the step
            // that met it began before that place). From just before it, the steps went back twice as far each time
            // from there, a few milliseconds first: a dozen seeks by stamps of an MPEG-TS, each reading some pictures
            // of its own, before one reached the key picture a refresh earlier.
            const int64_t beforeIt = target - (search.notWholeAt - second);
            back = beforeIt > back ? beforeIt : further;
            break;
        }
        case Step::After:
            // Not one key picture in the whole file: it is decoded from its start.
            if (fromTheStart)
                return landAt(from);
            back = further;
            break;
        }
    }
}

} // namespace KeyPictureSearch
