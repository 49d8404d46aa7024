#include "FFmpegAudioExtractor.h"

#include "FFmpegLog.h"
#include "ResamplerCache.h"
#include "SampleBlocks.h"
#include "SoundPlacement.h"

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
#include <utility>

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

// Where the file says it ends, in the stamps' seconds: its start and declared length; 0 when it states none.
double declaredEnd(const AVFormatContext* format)
{
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0)
        return 0.0;
    const double start = format->start_time != AV_NOPTS_VALUE ? static_cast<double>(format->start_time) : 0.0;
    return (start + static_cast<double>(format->duration)) / AV_TIME_BASE;
}

// Where a picture packet ends, in seconds; NaN when it has no stamp or is not a picture of a video.
double pictureEnd(const AVFormatContext* format, const AVPacket* packet)
{
    const AVStream* stream = format->streams[packet->stream_index];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return std::nan("");
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp == AV_NOPTS_VALUE)
        return std::nan("");
    return (static_cast<double>(stamp) + static_cast<double>(std::max<int64_t>(packet->duration, 0))) *
           av_q2d(stream->time_base);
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

enum class Append { Done, Failed, TooLong, Stopped, RateRefused, TooManyFormats };

// Turns decoded frames into interleaved float at the output's channels and rate, appended to the track where
// SoundPlacement puts them. Each frame is converted by its own channel layout, rate and sample format, which a
// track may change from one frame to the next (a stereo recording that goes on in mono, pieces joined from
// different sources): a frame read with another frame's layout reads planes it does not have, or past the end
// of its buffer. On a change the old resampler's tail is given out first, then the new format's is taken from
// the track's ResamplerCache.
//
// The output is made in chunks, and between two chunks the read may be stopped: a frame of a very low rate
// (one sample a second) becomes hours at 48 kHz.
class FrameConverter {
public:
    FrameConverter(const FFmpegAudioExtractor::Limits& limits, size_t maxFloats, SampleBlocks& out)
        : limits(limits), maxFloats(maxFloats), out(out), resamplers(limits.channels, limits.sampleRate),
          placement(limits.sampleRate)
    {
    }
    ~FrameConverter() { av_channel_layout_uninit(&inLayout); }
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // `codec` gives what a frame leaves unstated; `seconds` is the frame's time stamp, NaN when it has none.
    Append convert(const AVFrame* frame, const AVCodecContext* codec, double seconds)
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
        if (result == Append::Done)
            result = place(seconds);
        if (result != Append::Done)
            return result;
        return drain(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    }

    // The resampler's tail: the last samples of the track, or of the part before a change.
    Append flush() { return swr ? drain(nullptr, 0) : Append::Done; }

    // The file reaches this far, in seconds of the stamps.
    void extendSpan(double seconds) { placement.extendSpan(seconds); }

    // The rate of the frame last refused by RateRefused.
    int refusedRate() const { return refused; }

private:
    static constexpr int kChunkFrames = 32768;

    // Output frames: made so far, and those the resampler holds, less those still to be dropped.
    int64_t position() const
    {
        const int64_t held = swr ? swr_get_delay(swr, limits.sampleRate) : 0;
        return static_cast<int64_t>(out.size() / static_cast<size_t>(limits.channels)) + held - skip;
    }

    Append place(double seconds)
    {
        int64_t frames = placement.place(seconds, position());
        if (frames < 0) {
            skip -= frames;
            return Append::Done;
        }
        const int64_t undone = std::min(skip, frames);
        skip -= undone;
        frames -= undone;
        if (frames == 0)
            return Append::Done;
        // The held samples come before the silence; the resampler then starts afresh, its filter kept.
        const Append tail = flush();
        if (tail != Append::Done)
            return tail;
        swr_close(swr);
        if (swr_init(swr) < 0)
            return Append::Failed;
        const size_t channels = static_cast<size_t>(limits.channels);
        const size_t room = maxFloats > out.size() ? (maxFloats - out.size()) / channels : 0;
        if (static_cast<uint64_t>(frames) > room)
            return Append::TooLong;
        out.appendSilence(static_cast<size_t>(frames) * channels);
        return Append::Done;
    }

    Append setUp(const AVChannelLayout& layout, int rate, int format)
    {
        const Append tail = flush();
        if (tail != Append::Done)
            return tail;
        swr = nullptr;
        av_channel_layout_uninit(&inLayout);
        switch (resamplers.take(layout, rate, format, swr)) {
        case ResamplerCache::Result::Ready: break;
        case ResamplerCache::Result::RateRefused: refused = rate; return Append::RateRefused;
        case ResamplerCache::Result::TooManyFormats: return Append::TooManyFormats;
        case ResamplerCache::Result::Failed: swr = nullptr; return Append::Failed;
        }
        if (av_channel_layout_copy(&inLayout, &layout) < 0) {
            swr = nullptr;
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
            const int64_t dropped = std::min<int64_t>(skip, got);
            skip -= dropped;
            const size_t kept = static_cast<size_t>(got - dropped);
            if (kept > (maxFloats - std::min(maxFloats, out.size())) / channels)
                return Append::TooLong;
            out.append(chunk.data() + static_cast<size_t>(dropped) * channels, kept * channels);
            if (got < kChunkFrames)
                return Append::Done;
        }
    }

    const FFmpegAudioExtractor::Limits& limits;
    const size_t maxFloats;
    SampleBlocks& out;
    ResamplerCache resamplers;
    SoundPlacement placement;
    // The cache's resampler of the frames now converted, and their format.
    SwrContext* swr = nullptr;
    AVChannelLayout inLayout{};
    int inRate = 0;
    int inFormat = -1;
    int refused = 0;
    std::vector<float> chunk;
    // Output frames still to drop.
    int64_t skip = 0;
};

} // namespace

FFmpegAudioExtractor::FFmpegAudioExtractor() { FFmpegLog::install(); }

FFmpegAudioExtractor::~FFmpegAudioExtractor() { close(); }

bool FFmpegAudioExtractor::open(const std::string& path)
{
    close();
    error.clear();
    std::string refused;
    if (input.open(path, refused) != FFmpegFileInput::Result::Opened) {
        error = "cannot open " + path + ": " + refused;
        return false;
    }
    formatContext = input.format();
    const AVCodec* codec = nullptr;
    const bool opened =
        avformat_find_stream_info(formatContext, nullptr) >= 0 &&
        (audioStreamIndex = av_find_best_stream(formatContext, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0 && codec &&
        (codecContext = avcodec_alloc_context3(codec)) != nullptr &&
        avcodec_parameters_to_context(codecContext, formatContext->streams[audioStreamIndex]->codecpar) >= 0 &&
        avcodec_open2(codecContext, codec, nullptr) >= 0;
    if (!opened) {
        error = "no usable sound track in " + path;
        close();
    }
    return opened;
}

bool FFmpegAudioExtractor::readAllSamples(std::vector<float>& out)
{
    out.clear();
    out.shrink_to_fit();
    SampleBlocks track;
    if (!readAllSamples(track))
        return false;
    try {
        out = track.takeContiguous();
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the sound track";
        return false;
    }
    return true;
}

bool FFmpegAudioExtractor::readAllSamples(SampleBlocks& out)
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
    formatContext = nullptr;
    input.close();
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
    // Frames carry their packets' time stamps, in the stream's unit. Told the unit, the decoder also moves a
    // frame's stamp past the samples it drops at the start (an encoder's priming).
    const double timeBase = av_q2d(format->streams[streamIndex]->time_base);
    if (codec->pkt_timebase.num <= 0)
        codec->pkt_timebase = format->streams[streamIndex]->time_base;

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    try {
        FrameConverter converter(limits, maxFloats, out);
        converter.extendSpan(declaredEnd(format));
        const auto check = [&](Append result) {
            switch (result) {
            case Append::Done: return true;
            case Append::TooLong:
                reason =
                    "the sound track is longer than the " + lengthText(limits.maxSeconds) + " that are kept in memory";
                return false;
            case Append::Stopped: reason = "stopped"; return false;
            case Append::Failed: reason = "the sound track cannot be converted"; return false;
            case Append::RateRefused:
                reason = "the sound track's sample rate of " + std::to_string(converter.refusedRate()) +
                         " Hz is above the " + std::to_string(kMaxSampleRate) + " Hz of any sound track";
                return false;
            case Append::TooManyFormats:
                reason = "the sound track changes between more than " + std::to_string(ResamplerCache::kMaxFormats) +
                         " sound formats, more than any recorder writes";
                return false;
            }
            return false;
        };
        const auto drainDecoder = [&] {
            while (ok && avcodec_receive_frame(codec, frame) == 0) {
                const int64_t stamp = frame->best_effort_timestamp;
                ok = check(converter.convert(
                    frame, codec, stamp == AV_NOPTS_VALUE ? std::nan("") : static_cast<double>(stamp) * timeBase));
                av_frame_unref(frame);
            }
        };
        while (ok && av_read_frame(format, packet) >= 0) {
            // The pictures read so far reach at least as far as the sound that comes with them.
            if (packet->stream_index != streamIndex && packet->stream_index >= 0 &&
                packet->stream_index < static_cast<int>(format->nb_streams))
                converter.extendSpan(pictureEnd(format, packet));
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
