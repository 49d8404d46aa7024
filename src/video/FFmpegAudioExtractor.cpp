#include "FFmpegAudioExtractor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace {

// Appends what the resampler gives for `frame` (or its buffered tail when frame is null).
bool appendConverted(SwrContext* swr, const AVFrame* frame, int inRate, int outRate, int channels,
                     std::vector<float>& out)
{
    const int inCount = frame ? frame->nb_samples : 0;
    const int64_t capacity = av_rescale_rnd(swr_get_delay(swr, inRate) + inCount, outRate, inRate, AV_ROUND_UP);
    if (capacity <= 0)
        return true;
    const size_t old = out.size();
    out.resize(old + static_cast<size_t>(capacity) * static_cast<size_t>(channels));
    auto* dst = reinterpret_cast<uint8_t*>(out.data() + old);
    const int got = swr_convert(swr, &dst, static_cast<int>(capacity),
                                frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inCount);
    out.resize(old + static_cast<size_t>(got > 0 ? got : 0) * static_cast<size_t>(channels));
    return got >= 0;
}

} // namespace

FFmpegAudioExtractor::~FFmpegAudioExtractor() { close(); }

bool FFmpegAudioExtractor::open(const std::string& path)
{
    close();
    const AVCodec* codec = nullptr;
    const bool opened =
        avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr) >= 0 &&
        avformat_find_stream_info(formatContext, nullptr) >= 0 &&
        (audioStreamIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 && codec &&
        (codecContext = avcodec_alloc_context3(codec)) != nullptr &&
        avcodec_parameters_to_context(codecContext, formatContext->streams[audioStreamIndex]->codecpar) >= 0 &&
        avcodec_open2(codecContext, codec, nullptr) >= 0;
    if (!opened)
        close();
    return opened;
}

bool FFmpegAudioExtractor::readAllSamples(std::vector<float>& out)
{
    if (!formatContext || audioStreamIndex < 0)
        return false;
    out.clear();
    return decodeTrack(formatContext, codecContext, audioStreamIndex, 1, targetSampleRate, out);
}

void FFmpegAudioExtractor::close()
{
    avcodec_free_context(&codecContext);
    avformat_close_input(&formatContext);
    audioStreamIndex = -1;
}

bool FFmpegAudioExtractor::decodeTrack(AVFormatContext* format, AVCodecContext* codec, int streamIndex, int channels,
                                       int sampleRate, std::vector<float>& out)
{
    if (!format || !codec || streamIndex < 0)
        return false;
    AVChannelLayout inLayout{};
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&codec->ch_layout) == 0)
        av_channel_layout_default(&inLayout, codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels : 1);
    else
        av_channel_layout_copy(&inLayout, &codec->ch_layout);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, channels);
    SwrContext* swr = nullptr;
    const int inRate = codec->sample_rate;
    bool ok = inRate > 0 &&
              swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, sampleRate, &inLayout, codec->sample_fmt, inRate,
                                  0, nullptr) == 0 &&
              swr_init(swr) == 0;
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ok = ok && packet && frame;
    auto drainDecoder = [&] {
        while (ok && avcodec_receive_frame(codec, frame) == 0) {
            ok = appendConverted(swr, frame, inRate, sampleRate, channels, out);
            av_frame_unref(frame);
        }
    };
    while (ok && av_read_frame(format, packet) >= 0) {
        // A packet the decoder refuses is skipped.
        if (packet->stream_index == streamIndex && avcodec_send_packet(codec, packet) == 0)
            drainDecoder();
        av_packet_unref(packet);
    }
    if (ok) {
        avcodec_send_packet(codec, nullptr);
        drainDecoder();
        ok = appendConverted(swr, nullptr, inRate, sampleRate, channels, out);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    return ok;
}
