// The decoder's seeks and its length: where a seek starts decoding (a key picture found by the index, by the
// search of a file without one, or by the count of a raw stream's pictures), how a seek is given up, and how long the
// pictures last.
#include "FFmpegDecoder.h"

#include "FFmpegLog.h"
#include "LastPictures.h"
#include "RecoveryPoint.h"
#include "TimeBase.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string_view>

namespace {

// What may be read after a measuring walk that reached its bound, to the end of the pictures it passed (at
// most an eighth of the bound).
constexpr int64_t kTailBytes = 16 << 20;
using LastPictures::kLastSteps;
// The most walks to the end that look for those steps, each from further back.
constexpr int kWalks = 4;

// Keeps `stamp` among the `count` latest distinct stamps in `latest` (latest first, at most kLastSteps + 1 of
// them); gives their new count.
int keepLatest(int64_t* latest, int count, int64_t stamp)
{
    int at = 0;
    while (at < count && latest[at] > stamp)
        ++at;
    if (at == kLastSteps + 1 || (at < count && latest[at] == stamp))
        return count;
    count = std::min(count + 1, kLastSteps + 1);
    for (int i = count - 1; i > at; --i)
        latest[i] = latest[i - 1];
    latest[at] = stamp;
    return count;
}

} // namespace

double FFmpegDecoder::declaredLength() const
{
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (formatContext->duration != AV_NOPTS_VALUE && formatContext->duration > 0)
        return static_cast<double>(formatContext->duration) / AV_TIME_BASE;
    return 0.0;
}

double FFmpegDecoder::measureLength()
{
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const double unit = av_q2d(stream->time_base);
    if (!(unit > 0.0))
        return -1.0;
    input.setReadBudget(measureBytes);
    double length = -1.0;
    int64_t stoppedAt = -1;
    if (stream->start_time == AV_NOPTS_VALUE) {
        // No packet read so far carried a time: a raw stream, whose pictures are counted.
        input.setReadBudget(countingBytes());
        length = lengthByCounting();
    } else {
        const int64_t start = zeroStamp;
        const double declared = declaredLength();
        // Any declared length, however absurd, stays a valid time stamp.
        if (declared > 0.0)
            length = lengthFromKeyFrameBefore(start + static_cast<int64_t>(std::min(declared / unit, 1e15)));
        // Nothing declared, or no way to seek to it: the last key frame of the whole file. Where the file has
        // no index (a recording cut short or written as a live stream) the library finds it by walking.
        if (length < 0.0 && !interrupted.load()) {
            input.setReadBudget(measureBytes);
            length = lengthFromKeyFrameBefore(start + static_cast<int64_t>(1e15));
        }
        stoppedAt = input.budgetSpentAt();
    }
    input.setReadBudget(-1);
    if (interrupted.load() || length <= 0.0)
        return -1.0;
    return scaledToTheWholeFile(length, stoppedAt);
}

double FFmpegDecoder::lengthFromKeyFrameBefore(int64_t target)
{
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const double unit = av_q2d(stream->time_base);
    const int64_t second = TimeBase::second(unit);
    const int64_t start = zeroStamp;
    const double fps = getFPS();
    const int64_t period = fps > 0.0 ? TimeBase::period(fps, unit) : 0;
    // The sound read with the last pictures judges them, and keeps the video on while it goes on after them.
    const int soundIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // A file without an index (MPEG-TS) is sought by its stamps and may land after the last key picture, past the
    // picture shown last (decoded a few packets before the end), or on the last picture alone; and the last group may
    // hold a picture or two of a slow end. The seek is then made again before the earliest stamp read, a second
    // further back at least (to the file's start in a shorter file), until the steps before the last picture are read.
    // A stream of a picture or two without an index gives the search no stamp to land by: it is read from its first
    // byte.
    int64_t to = target;
    for (int tries = 1;; ++tries) {
        const bool sought =
            av_seek_frame(formatContext, videoStreamIndex, std::max(to, start - second), AVSEEK_FLAG_BACKWARD) >= 0;
        if (!sought && av_seek_frame(formatContext, -1, 0, AVSEEK_FLAG_BYTE) < 0)
            return -1.0;
        // A walk that spent the budget stopped at a key frame before where it ran out: the pictures from there
        // to that place are read with a little more.
        if (input.budgetSpent())
            input.setReadBudget(std::max<int64_t>(1, std::min(kTailBytes, measureBytes / 8)));
        // The last stamps of the pictures read, latest first, and how long the last one's packet says it lasts.
        int64_t latest[kLastSteps + 1];
        int stamps = 0;
        int64_t lasts = 0;
        bool first = true, fromKey = false;
        // The earliest stamp read, showing or decoding: an MPEG-TS is sought by its decoding stamps, which lag the
        // showing stamps of a slow end by seconds.
        int64_t earliest = INT64_MAX;
        LastPictures::Sound sound;
        // The pictures' stamps in the file's order, and how long each lasts.
        std::vector<int64_t> read, lasting;
        while (av_read_frame(formatContext, packet) >= 0) {
            if (packet->stream_index == soundIndex && packet->pts != AV_NOPTS_VALUE)
                noteSound(sound, packet);
            if (packet->stream_index == videoStreamIndex) {
                if (first)
                    fromKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                first = false;
                const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                for (const int64_t stamp : {packet->pts, packet->dts})
                    if (stamp != AV_NOPTS_VALUE)
                        earliest = std::min(earliest, stamp);
                if (at != AV_NOPTS_VALUE) {
                    read.push_back(at);
                    lasting.push_back(packet->duration > 0 ? packet->duration : period);
                }
            }
            av_packet_unref(packet);
        }
        // A run of damaged stamps read here that the pictures after it came back from does not end the video.
        const std::vector<bool> back = LastPictures::cameBackFrom(
            read, static_cast<int64_t>(PicturePlacement::kReordered) * std::max<int64_t>(period, 1),
            static_cast<size_t>(PicturePlacement::keptPictures(period, second)));
        for (size_t i = 0; i < read.size(); ++i) {
            if (back[i])
                continue;
            if (stamps == 0 || read[i] > latest[0])
                lasts = lasting[i];
            stamps = keepLatest(latest, stamps, read[i]);
        }
        const bool fromTheStart = !sought || to <= start - second;
        if ((!fromKey || stamps < kLastSteps + 1) && !fromTheStart && tries < kWalks && target > start &&
            !interrupted.load()) {
            to = std::min(to - second, earliest - 1);
            continue;
        }
        if (stamps == 0)
            return -1.0;
        const LastPictures::End end =
            LastPictures::end(std::span<const int64_t>(latest, static_cast<size_t>(stamps)), lasts, sound);
        lateFrom = end.damagedFrom;
        if (end.end <= start)
            return -1.0;
        return static_cast<double>(end.end - start) * unit;
    }
}

void FFmpegDecoder::noteSound(LastPictures::Sound& sound, const AVPacket* read) const
{
    const AVRational from = formatContext->streams[read->stream_index]->time_base;
    const AVRational to = formatContext->streams[videoStreamIndex]->time_base;
    const int64_t start = av_rescale_q(read->pts, from, to);
    const int64_t end = av_rescale_q(read->pts + std::max<int64_t>(read->duration, 0), from, to);
    sound.lastStart = std::max(sound.lastStart, start);
    sound.end = std::max(sound.end, end);
}

int64_t FFmpegDecoder::lastPictureEnd(int64_t placed, int64_t period) const
{
    const double unit = av_q2d(formatContext->streams[videoStreamIndex]->time_base);
    const double end = static_cast<double>(zeroStamp) + pictureLength.load() / unit;
    return unit > 0.0 && end > static_cast<double>(placed) && end < 1e18 ? std::llround(end) : placed + period;
}

double FFmpegDecoder::scaledToTheWholeFile(double seconds, int64_t stoppedAt) const
{
    const int64_t size = input.fileSize();
    if (stoppedAt <= 0 || size <= stoppedAt)
        return seconds;
    return seconds * static_cast<double>(size) / static_cast<double>(stoppedAt);
}

bool FFmpegDecoder::rewind()
{
    if (walk.countedTimes) {
        nextPicture = 0;
        FFmpegLog::decodesFromARefresh(codecContext, false);
        return av_seek_frame(formatContext, videoStreamIndex, 0, AVSEEK_FLAG_BYTE) >= 0;
    }
    // Pictures the probe did not reach, past a long lead of sound, and the first group of any MPEG-TS (whose seek by
    // decoding stamps may land past it) are found by the search's last step, which reads such a file from its first
    // byte.
    return seekToKeyPicture(zeroStamp);
}

bool FFmpegDecoder::seekToKeyPicture(int64_t target, size_t piece)
{
    using KeyPictureSearch::Result;
    const bool pieced = piece < pieces.size() && pieces.size() > 1;
    seekOffset = pieced ? pieces[piece].offset : 0;
    seekPieceEnd = pieced ? pieces[piece].nextDecodedFirst : PicturePlacement::kNone;
    const std::function<bool(int64_t)> inPiece = [this, piece](int64_t stamp) { return seekInPiece(piece, stamp); };
    const Result found = KeyPictureSearch::seek(
        formatContext, videoStreamIndex, zeroStamp, target, pending, keySearchBytes, [this] { return seekAbandoned(); },
        pieced ? inPiece : std::function<bool(int64_t)>());
    // Decoded from where the seek landed, without their key picture, the pictures are shown as the decoder makes
    // them out (grey where what they refer to is missing) rather than not at all, which would end the video there.
    if (codecContext && found == Result::Landed)
        codecContext->flags2 |= AV_CODEC_FLAG2_SHOW_ALL;
    else if (codecContext)
        codecContext->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    // From where a refresh begins the decoder meets pictures that refer to ones before it, by design of the stream.
    FFmpegLog::decodesFromARefresh(
        codecContext, found == Result::KeyPicture &&
                          RecoveryPoint(formatContext->streams[videoStreamIndex]->codecpar).start(pending) !=
                              RecoveryPoint::Start::Whole);
    return found == Result::KeyPicture || found == Result::Landed;
}

bool FFmpegDecoder::seekAbandoned() const { return interrupted.load() || (giveUpSeek && (*giveUpSeek)()); }

bool FFmpegDecoder::seek(double seconds, const std::function<bool()>& giveUp)
{
    if (!formatContext || videoStreamIndex < 0)
        return false;
    // Asked by every wait on the file until the seek returns.
    giveUpSeek = giveUp ? &giveUp : nullptr;
    const bool sought = walk.countedTimes ? seekByCount(seconds) : seekByStamps(seconds);
    giveUpSeek = nullptr;
    if (!sought)
        return false;
    if (codecContext)
        avcodec_flush_buffers(codecContext);
    av_frame_unref(avFrame);
    for (AVFrame* picture : ahead)
        av_frame_unref(picture);
    aheadCount = 0;
    placedNext = PicturePlacement::kNone;
    // What was read ahead lies before where the reader now stands; the key picture found, if any, comes first.
    packetsAhead.restart(pending);
    inDecoder.clear();
    draining = false;
    return true;
}

bool FFmpegDecoder::seekByStamps(double seconds)
{
    const AVRational tb = formatContext->streams[videoStreamIndex]->time_base;
    const double steps = std::clamp(seconds / av_q2d(tb), -1e15, 1e15);
    // The demuxer's seek passes over a first key picture without a stamp, and its group is lost with it.
    if (unstampedStart && zeroStamp + static_cast<int64_t>(steps) < unstampedUntil)
        return openAtTheStart();
    // In a file whose clock is set anew, the time on the line lies in one piece, sought by that piece's own stamps.
    const int64_t line = zeroStamp + static_cast<int64_t>(steps);
    size_t piece = pieces.empty() ? 0 : pieces.size() - 1;
    while (piece > 0 && line < pieces[piece].lineFrom)
        --piece;
    return seekToKeyPicture(pieces.empty() ? line : line - pieces[piece].offset, piece);
}

double FFmpegDecoder::learnThePieces()
{
    clusters.clear();
    pieces.clear();
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    if (std::string_view(formatContext->iformat->name).find("matroska") == std::string_view::npos ||
        stream->start_time == AV_NOPTS_VALUE)
        return -1.0;
    const double unit = av_q2d(stream->time_base);
    const int64_t period = TimeBase::period(getFPS(), unit);
    // The picture stream's track: the library makes a stream of each track in the file's order.
    size_t pictureStreams = 0;
    for (int i = 0; i < videoStreamIndex; ++i)
        pictureStreams += formatContext->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 1 : 0;
    // Without cues, the index the library built from the clusters it read (the measure's walk) tells whether the
    // stamps go back anywhere: the places it holds for later stamps lie before those of earlier ones.
    AVStream* indexed = formatContext->streams[videoStreamIndex];
    bool goesBack = false;
    const int entries = avformat_index_get_entries_count(indexed);
    for (int i = 1; i < entries && !goesBack; ++i)
        goesBack = avformat_index_get_entry(indexed, i)->pos < avformat_index_get_entry(indexed, i - 1)->pos;
    ClockPieces::Layout layout = ClockPieces::layout(filePath, pictureStreams, stream->time_base, goesBack,
                                                     [this] { return interrupted.load(); });
    std::vector<ClockPieces::Cluster>& read = layout.clusters;
    std::vector<size_t> starts = ClockPieces::restarts(read, TimeBase::second(unit));
    if (starts.empty())
        return -1.0;
    starts.insert(starts.begin(), 0);
    starts.push_back(read.size());
    // Where a piece's places end: at the next piece's first, or the segment's end.
    const auto endOf = [&](size_t piece) {
        return piece + 2 < starts.size() ? read[starts[piece + 1]].position : layout.end;
    };
    // The stamps of a piece's first pictures (its first place's), and of its last (from its last place that holds
    // any to its end).
    constexpr size_t kLooked = 8;
    const auto stampsOf = [&](size_t piece, bool last) {
        const size_t from = starts[piece], to = starts[piece + 1];
        for (size_t k = 0; k < std::min(kLooked, to - from); ++k) {
            const size_t place = last ? to - 1 - k : from + k;
            const int64_t until = last || place + 1 == to ? endOf(piece) : read[place + 1].position;
            const ClockPieces::Stamps found =
                ClockPieces::blockStamps(filePath, layout, read[place].position, until, stream->time_base);
            if (found.found)
                return found;
        }
        return ClockPieces::Stamps{};
    };
    std::vector<Piece> learnt{{0, INT64_MIN, 0}};
    for (size_t piece = 1; piece + 1 < starts.size(); ++piece) {
        const ClockPieces::Stamps before = stampsOf(piece - 1, true), own = stampsOf(piece, false);
        if (!before.found || !own.found)
            return -1.0;
        // Shown as play shows it: a period after the last picture of the piece before.
        const int64_t lineFrom = before.last + learnt.back().offset + period;
        learnt.back().nextDecodedFirst = own.decodedFirst;
        learnt.push_back({starts[piece], lineFrom, lineFrom - own.first});
    }
    const ClockPieces::Stamps last = stampsOf(starts.size() - 2, true);
    if (!last.found)
        return -1.0;
    clusters = std::move(read);
    pieces = std::move(learnt);
    // The measure walked the last pictures wherever the stamps led it, which name two places here: what it judged of
    // them does not hold.
    lateFrom = LastPictures::kNone;
    return static_cast<double>(last.last + pieces.back().offset + period - zeroStamp) * unit;
}

bool FFmpegDecoder::seekInPiece(size_t piece, int64_t stamp)
{
    AVStream* stream = formatContext->streams[videoStreamIndex];
    // The library reads the cues at its first seek, over any place set before.
    if (!cuesRead && avformat_index_get_entries_count(stream) > 0)
        av_seek_frame(formatContext, videoStreamIndex, avformat_index_get_entry(stream, 0)->timestamp,
                      AVSEEK_FLAG_BACKWARD);
    cuesRead = true;
    const size_t from = pieces[piece].cluster;
    const size_t to = piece + 1 < pieces.size() ? pieces[piece + 1].cluster : clusters.size();
    size_t at = from;
    for (size_t i = from + 1; i < to && clusters[i].time <= stamp; ++i)
        at = i;
    // The library's index keeps one place for each stamp, which two pieces share, and past its last entry it reads
    // on through the file: the cluster's place is set for its time, and for the stamp after it.
    const ClockPieces::Cluster& cluster = clusters[at];
    av_add_index_entry(stream, cluster.position, cluster.time, 0, 0, AVINDEX_KEYFRAME);
    av_add_index_entry(stream, cluster.position, cluster.time + 1, 0, 0, AVINDEX_KEYFRAME);
    return av_seek_frame(formatContext, videoStreamIndex, cluster.time, AVSEEK_FLAG_BACKWARD) >= 0;
}

bool FFmpegDecoder::seekByCount(double seconds)
{
    // To the last key frame the walk met at or before the picture shown at `seconds`. Past the part walked at the
    // open, the walk first goes on from its last key frame to that picture.
    const auto picture = static_cast<int64_t>(std::floor(std::max(0.0, seconds) * getFPS() + 1e-6));
    // The background count indexes the key frames before that picture soon: the seek waits for it (a close, an
    // interrupt, the count's end or the caller's giving up end the wait; the caller's wish is asked now and then).
    bool walkOn = false;
    KeyFrame last{0, 0};
    {
        std::unique_lock<std::mutex> lock(walkMutex);
        const auto reached = [&] {
            return walk.walkedWhole || !counting.load() || countedPictures.load() > picture || interrupted.load();
        };
        while (!countedMore.wait_for(lock, std::chrono::milliseconds(10), reached))
            if (seekAbandoned())
                return false;
        walkOn = !walk.walkedWhole && !counting.load() && !walk.keyFrames.empty() &&
                 picture > walk.keyFrames.back().picture;
        if (walkOn)
            last = walk.keyFrames.back();
    }
    // No count went on (it could not read the file, or was stopped): the seek walks on itself from the last key
    // frame met, with the open's bound, so that a stop waits for no more than that; a seek far past it lands on the
    // last key frame it met, and the caller decodes on from there.
    if (walkOn) {
        if (av_seek_frame(formatContext, videoStreamIndex, last.position, AVSEEK_FLAG_BYTE) < 0)
            return false;
        input.setReadBudget(countingBytes());
        const Counted counted = countPictures(last.picture, picture);
        input.setReadBudget(-1);
        // A walk given up ended before the end of the stream.
        if (seekAbandoned())
            return false;
        if (counted.next <= picture && !counted.bounded) {
            std::lock_guard<std::mutex> lock(walkMutex);
            walk.walkedWhole = true;
        }
    }
    KeyFrame from{0, 0};
    {
        std::lock_guard<std::mutex> lock(walkMutex);
        auto after = std::upper_bound(walk.keyFrames.begin(), walk.keyFrames.end(), picture,
                                      [](int64_t p, const KeyFrame& k) { return p < k.firstShown(); });
        if (after != walk.keyFrames.begin())
            from = *std::prev(after);
    }
    if (av_seek_frame(formatContext, videoStreamIndex, from.position, AVSEEK_FLAG_BYTE) < 0)
        return false;
    nextPicture = from.firstShown();
    // Pictures left out after the key frame (a refresh's start, leading pictures) refer to ones before it.
    FFmpegLog::decodesFromARefresh(codecContext, from.leftOut > 0);
    return true;
}
