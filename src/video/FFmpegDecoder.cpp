#include "FFmpegDecoder.h"

#include "FFmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace {

double rateOf(AVRational r)
{
    if (r.num <= 0 || r.den <= 0)
        return 0.0;
    const double v = static_cast<double>(r.num) / r.den;
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

} // namespace

FFmpegDecoder::FFmpegDecoder() : avFrame(av_frame_alloc()), packet(av_packet_alloc()), received(av_frame_alloc())
{
    FFmpegLog::install();
}

FFmpegDecoder::~FFmpegDecoder()
{
    close();
    av_frame_free(&avFrame);
    av_frame_free(&received);
    av_packet_free(&packet);
}

bool FFmpegDecoder::open(const std::string& path)
{
    filePath = path;
    if (avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(formatContext, nullptr) < 0)
        return false;
    videoStreamIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoStreamIndex < 0)
        return false;
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return false;
    codecContext = avcodec_alloc_context3(codec);
    if (!codecContext)
        return false;
    if (avcodec_parameters_to_context(codecContext, stream->codecpar) < 0)
        return false;
    if (avcodec_open2(codecContext, codec, nullptr) < 0)
        return false;
    outWidth = codecContext->width;
    outHeight = codecContext->height;
    draining = false;
    return true;
}

bool FFmpegDecoder::receivePicture()
{
    // One packet may give no picture yet (reordering) or several; asking the decoder first means no picture
    // it already holds is lost, and the flush at the end hands out the last ones. The picture is received
    // aside, so after the end avFrame still holds the last one.
    for (;;) {
        const int got = avcodec_receive_frame(codecContext, received);
        if (got == 0) {
            av_frame_unref(avFrame);
            av_frame_move_ref(avFrame, received);
            return true;
        }
        if (got != AVERROR(EAGAIN))
            return false; // end of the flushed stream, or a decoder error
        if (draining)
            return false;
        for (;;) {
            if (av_read_frame(formatContext, packet) < 0) {
                draining = true;
                avcodec_send_packet(codecContext, nullptr);
                break;
            }
            if (packet->stream_index != videoStreamIndex) {
                av_packet_unref(packet);
                continue;
            }
            // A packet the decoder refuses loses its picture only; the next one is read.
            const int sent = avcodec_send_packet(codecContext, packet);
            av_packet_unref(packet);
            if (sent == 0 || sent == AVERROR(EAGAIN))
                break;
        }
    }
}

bool FFmpegDecoder::convert(cv::Mat& out)
{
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
    if (!codecContext || !receivePicture())
        return false;
    int64_t pts = avFrame->pts;
    if (pts == AV_NOPTS_VALUE)
        pts = avFrame->best_effort_timestamp;
    seconds = static_cast<double>(pts) * av_q2d(formatContext->streams[videoStreamIndex]->time_base);
    return true;
}

bool FFmpegDecoder::retrieveFrame(cv::Mat& out)
{
    if (!codecContext || !avFrame->data[0])
        return false;
    return convert(out);
}

bool FFmpegDecoder::seek(double seconds)
{
    if (!formatContext || videoStreamIndex < 0)
        return false;
    const AVRational tb = formatContext->streams[videoStreamIndex]->time_base;
    const auto ts = static_cast<int64_t>(seconds / av_q2d(tb));
    if (av_seek_frame(formatContext, videoStreamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    if (codecContext)
        avcodec_flush_buffers(codecContext);
    av_frame_unref(avFrame);
    draining = false;
    return true;
}

void FFmpegDecoder::close()
{
    if (avFrame)
        av_frame_unref(avFrame);
    sws_freeContext(swsContext);
    swsContext = nullptr;
    swsSourceWidth = swsSourceHeight = 0;
    swsSourceFormat = -1;
    avcodec_free_context(&codecContext);
    codec = nullptr;
    avformat_close_input(&formatContext);
    videoStreamIndex = -1;
    outWidth = outHeight = 0;
    draining = false;
}

double FFmpegDecoder::getFPS() const
{
    if (!formatContext || videoStreamIndex < 0)
        return 0.0;
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const double average = rateOf(stream->avg_frame_rate);
    return average > 0.0 ? average : rateOf(stream->r_frame_rate);
}

double FFmpegDecoder::getDuration() const
{
    if (!formatContext || formatContext->duration == AV_NOPTS_VALUE || formatContext->duration < 0)
        return 0.0;
    return static_cast<double>(formatContext->duration) / 1000000.0;
}

int FFmpegDecoder::getWidth() const { return codecContext ? codecContext->width : 0; }

int FFmpegDecoder::getHeight() const { return codecContext ? codecContext->height : 0; }

int64_t FFmpegDecoder::getFrameCount() const
{
    if (!formatContext || videoStreamIndex < 0)
        return 0;
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    if (stream->nb_frames > 0)
        return stream->nb_frames;
    const double fps = getFPS();
    const double duration = getDuration();
    if (duration > 0.0 && fps > 0.0)
        return std::llround(duration * fps);
    return 0;
}
