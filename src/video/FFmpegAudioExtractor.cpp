#include "FFmpegAudioExtractor.h"

#include "FFmpegLog.h"
#include "RegularFile.h"
#include "SampleBlocks.h"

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

enum class Append { Done, Failed, TooLong, Stopped };

// Turns decoded frames into interleaved float at the output's channels and rate, appended to the track. Each
// frame is converted by its own channel layout, rate and sample format, which a track may change from one frame
// to the next (a stereo recording that goes on in mono, pieces joined from different sources): a frame read
// with another frame's layout reads planes it does not have, or past the end of its buffer. On a change the
// old resampler's tail is given out first, then a new one is set up.
//
// The output is made in chunks, and between two chunks the read may be stopped: a frame of a very low rate
// (one sample a second) becomes hours at 48 kHz.
class FrameConverter {
public:
    FrameConverter(const FFmpegAudioExtractor::Limits& limits, size_t maxFloats, SampleBlocks& out)
        : limits(limits), maxFloats(maxFloats), out(out)
    {
        av_channel_layout_default(&outLayout, limits.channels);
    }
    ~FrameConverter()
    {
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
    }
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // `codec` gives what a frame leaves unstated.
    Append convert(const AVFrame* frame, const AVCodecContext* codec)
    {
        AVChannelLayout layout{};
        const AVChannelLayout& stated = frame->ch_layout.nb_channels > 0 ? frame->ch_layout : codec->ch_layout;
        if (stated.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&stated) == 0)
            av_channel_layout_default(&layout, stated.nb_channels);
        else if (av_channel_layout_copy(&layout, &stated) < 0)
            return Append::Failed;
        const int rate = frame->sample_rate > 0 ? frame->sample_rate : codec->sample_rate;
        const int format = frame->format >= 0 ? frame->format : codec->sample_fmt;
        Append result = Append::Done;
        if (!swr || rate != inRate || format != inFormat || av_channel_layout_compare(&layout, &inLayout) != 0)
            result = setUp(layout, rate, format);
        av_channel_layout_uninit(&layout);
        if (result != Append::Done)
            return result;
        return drain(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    // The resampler's tail: the last samples of the track, or of the part before a change.
    Append flush() { return swr ? drain(nullptr, 0) : Append::Done; }

private:
    static constexpr int kChunkFrames = 32768;

    Append setUp(AVChannelLayout& layout, int rate, int format)
    {
        const Append tail = flush();
        if (tail != Append::Done)
            return tail;
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        inRate = 0;
        if (layout.nb_channels <= 0 || rate <= 0 || format < 0 || format >= AV_SAMPLE_FMT_NB ||
            swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, limits.sampleRate, &layout,
                                static_cast<AVSampleFormat>(format), rate, 0, nullptr) != 0 ||
            swr_init(swr) < 0 || av_channel_layout_copy(&inLayout, &layout) < 0) {
            swr_free(&swr);
            return Append::Failed;
        }
        inRate = rate;
        inFormat = format;
        return Append::Done;
    }

    // Converts `inCount` samples (none and a null `in` flush the resampler), then whatever the resampler still
    // holds, a chunk at a time. Refuses, before converting anything, input whose output would pass the bound.
    Append drain(const uint8_t** in, int inCount)
    {
        const size_t channels = static_cast<size_t>(limits.channels);
        const int64_t expected =
            av_rescale_rnd(swr_get_delay(swr, inRate) + inCount, limits.sampleRate, inRate, AV_ROUND_UP);
        const size_t room = maxFloats > out.size() ? (maxFloats - out.size()) / channels : 0;
        if (expected > 0 && static_cast<uint64_t>(expected) > room)
            return Append::TooLong;
        chunk.resize(static_cast<size_t>(kChunkFrames) * channels);
        for (int count = inCount;; count = 0) {
            if (limits.shouldStop && limits.shouldStop())
                return Append::Stopped;
            auto* dst = reinterpret_cast<uint8_t*>(chunk.data());
            const int got = swr_convert(swr, &dst, kChunkFrames, in, count);
            if (got < 0)
                return Append::Failed;
            if (static_cast<size_t>(got) > (maxFloats - std::min(maxFloats, out.size())) / channels)
                return Append::TooLong;
            out.append(chunk.data(), static_cast<size_t>(got) * channels);
            if (got < kChunkFrames)
                return Append::Done;
        }
    }

    const FFmpegAudioExtractor::Limits& limits;
    const size_t maxFloats;
    SampleBlocks& out;
    AVChannelLayout outLayout{};
    SwrContext* swr = nullptr;
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    std::vector<float> chunk;
};

} // namespace

FFmpegAudioExtractor::FFmpegAudioExtractor() { FFmpegLog::install(); }

FFmpegAudioExtractor::~FFmpegAudioExtractor() { close(); }

bool FFmpegAudioExtractor::open(const std::string& path)
{
    close();
    error.clear();
    // The library would open a FIFO by its path and wait there for a writer, out of reach of any stop.
    std::string refused;
    if (!isReadableRegularFile(path, refused)) {
        error = "cannot open " + path + ": " + refused;
        return false;
    }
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
    out.shrink_to_fit();
    if (!formatContext || audioStreamIndex < 0)
        return false;
    Limits limits;
    limits.sampleRate = targetSampleRate;
    limits.maxSeconds = maxSeconds;
    limits.shouldStop = shouldStop;
    SampleBlocks track;
    if (!decodeTrack(formatContext, codecContext, audioStreamIndex, limits, track, &error))
        return false;
    try {
        out = track.takeContiguous();
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the sound track";
        return false;
    }
    return true;
}

void FFmpegAudioExtractor::close()
{
    avcodec_free_context(&codecContext);
    avformat_close_input(&formatContext);
    audioStreamIndex = -1;
}

bool FFmpegAudioExtractor::decodeTrack(AVFormatContext* format, AVCodecContext* codec, int streamIndex,
                                       const Limits& limits, SampleBlocks& out, std::string* error)
{
    std::string reason;
    const auto fail = [&](std::string why) {
        out.clear();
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

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    try {
        FrameConverter converter(limits, maxFloats, out);
        const auto check = [&](Append result) {
            switch (result) {
            case Append::Done: return true;
            case Append::TooLong:
                reason =
                    "the sound track is longer than the " + lengthText(limits.maxSeconds) + " that are kept in memory";
                return false;
            case Append::Stopped: reason = "stopped"; return false;
            case Append::Failed: reason = "the sound track cannot be converted"; return false;
            }
            return false;
        };
        const auto drainDecoder = [&] {
            while (ok && avcodec_receive_frame(codec, frame) == 0) {
                ok = check(converter.convert(frame, codec));
                av_frame_unref(frame);
            }
        };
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
            ok = ok && check(converter.flush());
        }
    } catch (const std::bad_alloc&) {
        ok = false;
        reason = "not enough memory for the sound track";
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return ok || fail(reason.empty() ? "the sound track cannot be read" : reason);
}
