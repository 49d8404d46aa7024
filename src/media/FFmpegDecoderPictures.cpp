// The decoder's pictures: the read of the first pictures at the open, which gives the clock's zero (and a size the
// probe did not find), and the pictures handed out in showing order, each placed by its stamp and its neighbours'
// (PicturePlacement) and converted only when asked.
#include "FFmpegDecoder.h"

#include "FileClock.h"
#include "SoundPlacement.h"
#include "TimeBase.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

bool FFmpegDecoder::readTheClock(ClockRead read)
{
    const bool zero = read == ClockRead::ZeroAndSize;
    AVStream* stream = formatContext->streams[videoStreamIndex];
    const bool sized = outWidth > 0 && outHeight > 0;
    // A raw stream's pictures carry no times: they are counted from 0.
    if (sized && (!zero || stream->start_time == AV_NOPTS_VALUE))
        return true;
    // The probe reads a few seconds of a stream that has no header (MPEG-TS): where the sound starts that long
    // before the pictures (a cut by stream copy), it ends before the first picture, and the pictures have neither
    // size nor rate. The read of the first pictures reaches them: the first one decoded gives the size, their
    // stamps the rate.
    const auto decodeForTheSize = [this](const AVPacket* picture) {
        if (outWidth > 0 || avcodec_send_packet(codecContext, picture) < 0)
            return;
        takeTheSize();
    };
    const FileClock::First first = FileClock::readFirstPictures(
        formatContext, videoStreamIndex, [this] { return interrupted.load(); },
        sized ? std::function<void(const AVPacket*)>() : decodeForTheSize);
    if (interrupted.load())
        return fail("interrupted");
    if (zero && stream->start_time != AV_NOPTS_VALUE)
        zeroStamp = first.zero != AV_NOPTS_VALUE ? first.zero : stream->start_time;
    if (zero) {
        unstampedStart = first.unstampedKey;
        unstampedUntil = first.stampedKey != AV_NOPTS_VALUE ? first.stampedKey : INT64_MAX;
    }
    if (sized)
        return true;
    if (first.packets == 0)
        return fail("its picture stream holds no pictures");
    // The last pictures the decoder holds back for reordering.
    if (outWidth <= 0 && avcodec_send_packet(codecContext, nullptr) >= 0)
        takeTheSize();
    avcodec_flush_buffers(codecContext);
    if (outWidth <= 0 || outHeight <= 0)
        return fail("the size of its pictures cannot be read");
    if (outWidth > kMaxPictureSide || outHeight > kMaxPictureSide)
        return fail("pictures of " + std::to_string(outWidth) + " x " + std::to_string(outHeight) + ", more than " +
                    std::to_string(kMaxPictureSide) + " on a side");
    // The probe saw none of the pictures, so any rate it gave is not theirs (90,000 a second, the time base's).
    if (first.period > 0 && first.period <= INT32_MAX) {
        stream->avg_frame_rate = av_inv_q(av_mul_q(stream->time_base, AVRational{static_cast<int>(first.period), 1}));
        stream->r_frame_rate = stream->avg_frame_rate;
    }
    return true;
}

void FFmpegDecoder::takeTheSize()
{
    if (avcodec_receive_frame(codecContext, received) == 0) {
        outWidth = received->width;
        outHeight = received->height;
        av_frame_unref(received);
    }
}

bool FFmpegDecoder::convert(cv::Mat& out)
{
    // A picture larger than the headers said is refused like one they declare; the decoder's pixel cap
    // already stopped those over kMaxPictureSide squared.
    if (avFrame->width > kMaxPictureSide || avFrame->height > kMaxPictureSide)
        return false;
    if (outWidth <= 0 || outHeight <= 0) {
        outWidth = avFrame->width;
        outHeight = avFrame->height;
    }
    if (!swsContext || avFrame->width != swsSourceWidth || avFrame->height != swsSourceHeight ||
        avFrame->format != swsSourceFormat) {
        swsContext = sws_getCachedContext(swsContext, avFrame->width, avFrame->height,
                                          static_cast<AVPixelFormat>(avFrame->format), outWidth, outHeight,
                                          AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        swsSourceWidth = avFrame->width;
        swsSourceHeight = avFrame->height;
        swsSourceFormat = avFrame->format;
        if (!swsContext)
            return false;
    }
    out = cv::Mat(outHeight, outWidth, CV_8UC3);
    uint8_t* dst[4] = {out.data, nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(out.step[0]), 0, 0, 0};
    return sws_scale(swsContext, avFrame->data, avFrame->linesize, 0, avFrame->height, dst, dstStride) > 0;
}

bool FFmpegDecoder::readFrame(cv::Mat& out, double& seconds)
{
    while (grabFrame(seconds))
        if (retrieveFrame(out))
            return true;
    return false;
}

bool FFmpegDecoder::grabFrame(double& seconds)
{
    double until = 0.0;
    return grabFrame(seconds, until);
}

bool FFmpegDecoder::grabFrame(double& seconds, double& until)
{
    if (!codecContext)
        return false;
    decodeAhead();
    if (aheadCount == 0)
        return false;
    av_frame_unref(avFrame);
    av_frame_move_ref(avFrame, ahead[0]);
    std::rotate(ahead, ahead + 1, ahead + kHeld);
    --aheadCount;
    decodeAhead();
    const double fps = getFPS();
    if (walk.countedTimes) {
        seconds = static_cast<double>(nextPicture++) / fps;
        until = static_cast<double>(nextPicture) / fps;
        return true;
    }
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const double unit = av_q2d(stream->time_base);
    const int64_t period = TimeBase::period(fps, unit);
    const int64_t second = TimeBase::second(unit);
    packetsAhead.readAhead(PicturePlacement::picturesAhead(fps));
    // After a seek the picture is judged by those after it alone; otherwise it was placed with the one before.
    // In a file whose clock was set anew, a seek's first picture is judged by the pictures of its own piece (play
    // judges it by those after the picture before it, which the next piece's are not), and placed on the line play
    // shows the piece on.
    int64_t placed = placedNext;
    if (placed == PicturePlacement::kNone) {
        const auto placeFirst = [&] {
            std::span<const int64_t> after = stampsAhead(0);
            const size_t inPiece = piecePictures(after);
            return PicturePlacement::place(PicturePlacement::kNone, stampOf(avFrame), after.first(inPiece),
                                           packetsAhead.ended() || inPiece < after.size(), period, second);
        };
        placed = placeFirst();
        // Judged without a picture before it, a picture the pictures after it came back from is taken for a run
        // stamped late; but play, which has the picture before, passes over pictures stamped below it, and a run
        // stamped early within the look-ahead (its pictures come back below, then go on from this one's line)
        // looks the same to the look-ahead's end. The look-ahead goes on until the pictures after the run outnumber
        // it: else a seek a few seconds before such a run showed its pictures 20 s early.
        const int64_t own = stampOf(avFrame);
        for (size_t more = 1;
             own != PicturePlacement::kNone && placed != own && !packetsAhead.ended() && more <= kSeekLooksFurther;
             ++more) {
            packetsAhead.readAhead((more + 1) * PicturePlacement::picturesAhead(fps));
            placed = placeFirst();
        }
        if (placed != PicturePlacement::kNone)
            placed += seekOffset;
    }
    // A picture the clock found stamped far before the sound and the pictures after it (FileClock) is shown where
    // the timeline starts, a period before the next: held from its stamp, it would keep the screen still that long.
    if (placed != PicturePlacement::kNone &&
        (static_cast<double>(zeroStamp) - static_cast<double>(placed)) * unit > SoundPlacement::kLongestGapSeconds)
        placed = zeroStamp;
    // The next picture is placed now, so that this one's span ends where that one's starts.
    placedNext = aheadCount > 0 ? PicturePlacement::place(placed, stampOf(ahead[0]), stampsAhead(1),
                                                          packetsAhead.ended(), period, second)
                                : PicturePlacement::kNone;
    if (placedNext != PicturePlacement::kNone && lateFrom != LastPictures::kNone && stampOf(ahead[0]) >= lateFrom)
        placedNext = LastPictures::placeDamaged(placed, stampsAhead(1), period);
    const int64_t end = aheadCount > 0 ? placedNext : lastPictureEnd(placed, period);
    // From the first picture, as the timeline counts and as the sound track is placed.
    seconds = (static_cast<double>(placed) - static_cast<double>(zeroStamp)) * unit;
    until = (static_cast<double>(std::max(end, placed)) - static_cast<double>(zeroStamp)) * unit;
    return true;
}

void FFmpegDecoder::decodeAhead()
{
    while (aheadCount < kHeld && receivePicture(ahead[aheadCount]))
        ++aheadCount;
}

std::span<const int64_t> FFmpegDecoder::stampsAhead(size_t from)
{
    stampsAfter.clear();
    for (size_t i = from; i < aheadCount; ++i)
        stampsAfter.push_back(stampOf(ahead[i]));
    stampsAfter.insert(stampsAfter.end(), inDecoder.begin(), inDecoder.end());
    for (size_t i = 0; i < packetsAhead.size(); ++i)
        stampsAfter.push_back(packetsAhead.stamp(i));
    return stampsAfter;
}

size_t FFmpegDecoder::piecePictures(std::span<const int64_t> after) const
{
    if (seekPieceEnd == PicturePlacement::kNone)
        return after.size();
    // The next piece starts where the stamps fall back by more than a second to its first one.
    const int64_t second = TimeBase::second(av_q2d(formatContext->streams[videoStreamIndex]->time_base));
    int64_t highest = stampOf(avFrame);
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == seekPieceEnd && highest != PicturePlacement::kNone && after[i] < highest - second)
            return i;
        if (after[i] != PicturePlacement::kNone)
            highest = highest == PicturePlacement::kNone ? after[i] : std::max(highest, after[i]);
    }
    return after.size();
}

int64_t FFmpegDecoder::stampOf(const AVFrame* picture)
{
    return picture->pts != AV_NOPTS_VALUE ? picture->pts : picture->best_effort_timestamp;
}

bool FFmpegDecoder::retrieveFrame(cv::Mat& out)
{
    if (!codecContext || !avFrame->data[0])
        return false;
    return convert(out);
}
