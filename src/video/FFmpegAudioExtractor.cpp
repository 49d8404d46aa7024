#include "FFmpegAudioExtractor.h"

#include "FFmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

namespace {

// The track's length as the file states it, in seconds; 0 when it states none.
double declaredSeconds(const AVFormatContext* format, int streamIndex)
{
    const AVStream* stream = format->streams[streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.den > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    return 0.0;
}

// "180 min", or "0.5 s" under a minute.
std::string lengthText(double seconds)
{
    if (seconds >= 60.0)
        return std::to_string(static_cast<long long>(std::round(seconds / 60.0))) + " min";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// Appends what the resampler gives for `frame` (or its buffered tail when frame is null); refuses, before
// asking for the memory, to grow `out` past `maxFloats`.
enum class Append { Done, Failed, TooLong };
Append appendConverted(SwrContext* swr, const AVFrame* frame, int inRate, int outRate, int channels, size_t maxFloats,
                       std::vector<float>& out)
{
    const int inCount = frame ? frame->nb_samples : 0;
    const int64_t capacity = av_rescale_rnd(swr_get_delay(swr, inRate) + inCount, outRate, inRate, AV_ROUND_UP);
    if (capacity <= 0)
        return Append::Done;
    const size_t old = out.size();
    const size_t room = maxFloats > old ? (maxFloats - old) / static_cast<size_t>(channels) : 0;
    // The converter's own limit is an int; a frame that would pass the track's bound is not converted at all.
    if (static_cast<uint64_t>(capacity) > room || capacity > INT32_MAX)
        return Append::TooLong;
    out.resize(old + static_cast<size_t>(capacity) * static_cast<size_t>(channels));
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + old);
    const int got = swr_convert(swr, &dst, static_cast<int>(capacity),
                                frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inCount);
    out.resize(old + static_cast<size_t>(got > 0 ? got : 0) * static_cast<size_t>(channels));
    return got >= 0 ? Append::Done : Append::Failed;
}

} // namespace

FFmpegAudioExtractor::FFmpegAudioExtractor() { FFmpegLog::install(); }

FFmpegAudioExtractor::~FFmpegAudioExtractor() { close(); }

bool FFmpegAudioExtractor::open(const std::string& path)
{
    close();
    error.clear();
    const AVCodec* codec = nullptr;
    const bool opened =
        avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr) >= 0 &&
        avformat_find_stream_info(formatContext, nullptr) >= 0 &&
        (audioStreamIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 && codec &&
        (codecContext = avcodec_alloc_context3(codec)) != nullptr &&
        avcodec_parameters_to_context(codecContext, formatContext->streams[audioStreamIndex]->codecpar) >= 0 &&
        avcodec_open2(codecContext, codec, nullptr) >= 0;
    if (!opened) {
        error = formatContext ? "no usable sound track in " + path : "cannot open " + path;
        close();
    }
    return opened;
}

bool FFmpegAudioExtractor::readAllSamples(std::vector<float>& out)
{
    out.clear();
    if (!formatContext || audioStreamIndex < 0)
        return false;
    Limits limits;
    limits.sampleRate = targetSampleRate;
    limits.maxSeconds = maxSeconds;
    limits.shouldStop = shouldStop;
    return decodeTrack(formatContext, codecContext, audioStreamIndex, limits, out, &error);
}

void FFmpegAudioExtractor::close()
{
    avcodec_free_context(&codecContext);
    avformat_close_input(&formatContext);
    audioStreamIndex = -1;
}

bool FFmpegAudioExtractor::decodeTrack(AVFormatContext* format, AVCodecContext* codec, int streamIndex,
                                       const Limits& limits, std::vector<float>& out, std::string* error)
{
    std::string reason;
    const auto fail = [&](std::string why) {
        out.clear();
        out.shrink_to_fit();
        if (error)
            *error = std::move(why);
        return false;
    };
    if (!format || !codec || streamIndex < 0 || limits.channels <= 0 || limits.sampleRate <= 0)
        return fail("no sound track");
    const double declared = declaredSeconds(format, streamIndex);
    if (declared > limits.maxSeconds)
        return fail("the sound track lasts " + lengthText(declared) + ", more than the " +
                    lengthText(limits.maxSeconds) + " that are kept in memory");
    const size_t maxFloats = static_cast<size_t>(limits.maxSeconds * limits.sampleRate) * limits.channels;

    AVChannelLayout inLayout{};
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&codec->ch_layout) == 0)
        av_channel_layout_default(&inLayout, codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels : 1);
    else
        av_channel_layout_copy(&inLayout, &codec->ch_layout);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, limits.channels);
    SwrContext* swr = nullptr;
    const int inRate = codec->sample_rate;
    const int outRate = limits.sampleRate;
    bool ok = inRate > 0 &&
              swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, outRate, &inLayout, codec->sample_fmt, inRate, 0,
                                  nullptr) == 0 &&
              swr_init(swr) == 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!ok)
        reason = "the sound track cannot be converted";
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ok = ok && packet && frame;
    const auto append = [&](const AVFrame* from) {
        switch (appendConverted(swr, from, inRate, outRate, limits.channels, maxFloats, out)) {
        case Append::Done: return true;
        case Append::TooLong:
            reason = "the sound track is longer than the " + lengthText(limits.maxSeconds) + " that are kept in memory";
            return false;
        case Append::Failed: reason = "the sound track cannot be converted"; return false;
        }
        return false;
    };
    auto drainDecoder = [&] {
        while (ok && avcodec_receive_frame(codec, frame) == 0) {
            ok = append(frame);
            av_frame_unref(frame);
        }
    };
    try {
        // The declared length, so the track does not grow by doubling (which asks for half as much again).
        if (ok && declared > 0.0)
            out.reserve(out.size() + std::min(maxFloats, static_cast<size_t>((declared + 1.0) * outRate) *
                                                             static_cast<size_t>(limits.channels)));
        while (ok && av_read_frame(format, packet) >= 0) {
            // A packet the decoder refuses is skipped.
            if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet) == 0)
                drainDecoder();
            av_packet_unref(packet);
            if (ok && limits.shouldStop && limits.shouldStop()) {
                ok = false;
                reason = "stopped";
            }
        }
        if (ok) {
            avcodec_send_packet(codec, nullptr);
            drainDecoder();
            ok = ok && append(nullptr);
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        reason = "not enough memory for the sound track";
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    return ok || fail(reason.empty() ? "the sound track cannot be read" : reason);
}
