/*
 * Decodes the sound track of a media file into float samples at a chosen rate. Opening picks the
 * best audio stream and readies its decoder; reading then hands the limits to decodeTrack, which
 * takes packets from the container, decodes them into frames and lets a FrameConverter append the
 * samples to the output blocks. A refused or failed decode empties the output and gives a reason.
 * A file must have been opened successfully before samples can be read.
 */
#include "FFmpegAudioExtractor.h"

#include "FFmpegLog.h"
#include "FrameConverter.h"
#include "ResamplerCache.h"
#include "SampleBlocks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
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
    // A stream counts its duration in its own time base, the container in AV_TIME_BASE units:
    // 441000 units of 1/44100 s give 10 s. The stream's own figure is preferred, as the
    // container's covers all tracks.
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
    // A missing start counts as 0. A start of 1500000 and a duration of 10000000 microseconds give
    // an end of 11.5 s.
    const double start = format->start_time != AV_NOPTS_VALUE ? static_cast<double>(format->start_time) : 0.0;
    return (start + static_cast<double>(format->duration)) / AV_TIME_BASE;
}

// Where a picture packet ends, in seconds; NaN when it has no stamp or is not a picture of a video.
double pictureEnd(const AVFormatContext* format, const AVPacket* packet)
{
    const AVStream* stream = format->streams[packet->stream_index];
    // Cover art is carried as a video stream too, but its stamp says nothing about how far the
    // file runs.
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return std::nan("");
    // The decoding stamp stands in for a missing presentation stamp. Stamp 90000 and duration 3000
    // in units of 1/90000 s end at about 1.03 s; a negative duration counts as 0.
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp == AV_NOPTS_VALUE)
        return std::nan("");
    return (static_cast<double>(stamp) + static_cast<double>(std::max<int64_t>(packet->duration, 0))) *
           av_q2d(stream->time_base);
}

// "180 min", or "0.5 s" under a minute.
std::string lengthText(double seconds)
{
    // Rounded to whole minutes, so 90 s reads "2 min".
    if (seconds >= 60.0)
        return std::to_string(static_cast<long long>(std::round(seconds / 60.0))) + " min";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

} // namespace

FFmpegAudioExtractor::FFmpegAudioExtractor() { FFmpegLog::install(); }

FFmpegAudioExtractor::~FFmpegAudioExtractor() { close(); }

bool FFmpegAudioExtractor::open(const std::string& path)
{
    // An extractor can be opened again: the earlier decoder and input go first.
    close();
    error.clear();
    std::string refused;
    if (input.open(path, refused) != FFmpegFileInput::Result::Opened) {
        error = "cannot open " + path + ": " + refused;
        return false;
    }
    formatContext = input.format();
    const AVCodec* codec = nullptr;
    // Each step needs the one before, and the chain stops at the first that fails. close then
    // frees what was made so far, including a decoder context that was allocated but not opened.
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
    // clear alone keeps the capacity; this asks for the old samples' memory back before the new
    // track is decoded.
    out.shrink_to_fit();
    SampleBlocks track;
    if (!readAllSamples(track))
        return false;
    // The whole track needs one contiguous allocation here, which can fail even though its blocks
    // fitted in memory.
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
    // Accepts null and resets the pointer to null, so a repeated close frees nothing twice here.
    // formatContext is borrowed from input and is therefore only cleared.
    avcodec_free_context(&codecContext);
    formatContext = nullptr;
    input.close();
    audioStreamIndex = -1;
}

bool FFmpegAudioExtractor::decodeTrack(AVFormatContext* format, AVCodecContext* codec, int streamIndex,
                                       const Limits& limits, SampleBlocks& out, std::string* error)
{
    std::string reason;
    // The one exit for failures: out is emptied so that a caller never gets part of a track as if
    // it were whole. error may be null.
    const auto fail = [&](std::string why) {
        out.clear();
        if (error)
            *error = std::move(why);
        return false;
    };
    if (!format || !codec || streamIndex < 0 || limits.channels <= 0 || limits.sampleRate <= 0)
        return fail("no sound track");
    const double declared = declaredSeconds(format, streamIndex);
    // Refuses an overlong track before decoding any of it. A file that states no length gives 0
    // and passes here; its length is then checked during decoding, through the TooLong result.
    if (declared > limits.maxSeconds)
        return fail("the sound track lasts " + lengthText(declared) + ", more than the " +
                    lengthText(limits.maxSeconds) + " that are kept in memory");
    // Counts floats over all channels: 10 s at 16000 Hz in 2 channels allow 320000.
    const size_t maxFloats = static_cast<size_t>(limits.maxSeconds * limits.sampleRate) * limits.channels;
    // Frames carry their packets' time stamps, in the stream's unit. Told the unit, the decoder also moves a
    // frame's stamp past the samples it drops at the start (an encoder's priming).
    const double timeBase = av_q2d(format->streams[streamIndex]->time_base);
    if (codec->pkt_timebase.num <= 0)
        codec->pkt_timebase = format->streams[streamIndex]->time_base;

    // Declared outside the try block, so both are also freed after a bad_alloc. If either is null,
    // ok starts false and no packet is read.
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    try {
        FrameConverter converter(limits, maxFloats, out);
        converter.extendSpan(declaredEnd(format));
        // Turns a converter result into go on (true) or stop (false), leaving the text for fail in
        // reason.
        const auto check = [&](FrameConverter::Append result) {
            switch (result) {
            case FrameConverter::Append::Done: return true;
            case FrameConverter::Append::TooLong:
                reason =
                    "the sound track is longer than the " + lengthText(limits.maxSeconds) + " that are kept in memory";
                return false;
            case FrameConverter::Append::Stopped: reason = "stopped"; return false;
            case FrameConverter::Append::Failed: reason = "the sound track cannot be converted"; return false;
            case FrameConverter::Append::RateRefused:
                reason = "the sound track's sample rate of " + std::to_string(converter.refusedRate()) +
                         " Hz is above the " + std::to_string(kMaxSampleRate) + " Hz of any sound track";
                return false;
            case FrameConverter::Append::TooManyFormats:
                reason = "the sound track changes between more than " + std::to_string(ResamplerCache::kMaxFormats) +
                         " sound formats, more than any recorder writes";
                return false;
            }
            return false;
        };
        const auto drainDecoder = [&] {
            // A nonzero result means that the decoder wants another packet, is at its end or met
            // an error; the loop ends and ok keeps its value.
            while (ok && avcodec_receive_frame(codec, frame) == 0) {
                const int64_t stamp = frame->best_effort_timestamp;
                // A frame without a stamp is passed as NaN, since 0 would be a real time.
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
            // av_read_frame hands over a reference with each packet, so it is released here for
            // packets of other streams too.
            av_packet_unref(packet);
            // Asked after every packet, whatever its stream, so a stop also works during a long
            // run of pictures. Testing ok first keeps an earlier reason from being overwritten.
            if (ok && limits.shouldStop && limits.shouldStop()) {
                ok = false;
                reason = "stopped";
            }
        }
        if (ok) {
            // A null packet tells the decoder that no more input comes, and it gives out the
            // frames it still held. The converter is flushed only after these, as they are the
            // track's last samples.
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
    // reason is still empty when, for instance, the packet or the frame could not be allocated;
    // the general text then stands in.
    return ok || fail(reason.empty() ? "the sound track cannot be read" : reason);
}
