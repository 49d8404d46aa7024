#include "FFmpegAudioExtractor.h"

#include "FFmpegLog.h"
#include "FileClock.h"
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
#include <cstring>
#include <memory>
#include <new>
#include <span>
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

// The picture stream the video panel shows, which its timeline starts with; -1 in a file without pictures (a
// cover picture is none) or whose pictures carry no times (a raw stream, whose pictures are counted from 0).
int timedPictureStream(AVFormatContext* format)
{
    const int index = FileClock::pictureStream(format);
    return index >= 0 && format->streams[index]->start_time != AV_NOPTS_VALUE ? index : -1;
}

// How far before the first picture the sound is read from, so that the frame that holds it is decoded whole
// (a frame coded after a seek needs the one before it).
constexpr double kSeekMarginSeconds = 1.0;

// Puts the reading of the sound track back to `seconds` (in the stamps' seconds) less the margin, or, where the
// file cannot be sought there, to its start. The sound before the first picture is left out, so where the file
// lets it be sought past, it is not decoded.
bool seekSound(AVFormatContext* format, int streamIndex, double seconds)
{
    const AVRational base = format->streams[streamIndex]->time_base;
    if (std::isfinite(seconds) && av_q2d(base) > 0.0) {
        const double target = std::clamp((seconds - kSeekMarginSeconds) / av_q2d(base), -1e15, 1e15);
        if (av_seek_frame(format, streamIndex, static_cast<int64_t>(target), AVSEEK_FLAG_BACKWARD) >= 0)
            return true;
    }
    const int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
    return av_seek_frame(format, -1, start, AVSEEK_FLAG_BACKWARD) >= 0 ||
           av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
}

// What the packets of a sound track say of the sound they hold.
enum class Held { Within, More, Stopped };

// Whether the sound track's packets, from where the demuxer stands, hold more than `seconds` of sound by the lengths
// they state: read without decoding, and only as far as it takes to tell. A track that states less than it holds is
// caught by the decoding's own bound. Leaves the demuxer anywhere: the caller seeks.
Held soundInPackets(AVFormatContext* format, int streamIndex, double seconds, const std::function<bool()>& stop)
{
    const std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                                [](AVPacket* p) { av_packet_free(&p); });
    if (!packet)
        throw std::bad_alloc();
    const AVStream* stream = format->streams[streamIndex];
    const double unit = av_q2d(stream->time_base);
    const int rate = stream->codecpar->sample_rate;
    double held = 0.0;
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            if (packet->duration > 0)
                held += static_cast<double>(packet->duration) * unit;
            else if (rate > 0)
                held += av_get_audio_frame_duration2(stream->codecpar, packet->size) / static_cast<double>(rate);
        }
        av_packet_unref(packet.get());
        if (held > seconds)
            return Held::More;
        if (stop && stop())
            return Held::Stopped;
    }
    return Held::Within;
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

// Two lengths in words that tell them apart: "61 min" and "60 min", or "3600.1 s" and "3600.0 s" where both
// would read "60 min".
std::pair<std::string, std::string> lengthTexts(double a, double b)
{
    std::pair<std::string, std::string> texts{lengthText(a), lengthText(b)};
    for (int decimals = 1; texts.first == texts.second && a != b && decimals <= 6; ++decimals) {
        char x[64], y[64];
        std::snprintf(x, sizeof x, "%.*f s", decimals, a);
        std::snprintf(y, sizeof y, "%.*f s", decimals, b);
        texts = {x, y};
    }
    return texts;
}

std::string longerThan(double maxSeconds)
{
    return "the sound track is longer than the " + lengthText(maxSeconds) + " that are kept in memory";
}

// Why a read stopped, in the user's words.
std::string reasonFor(FrameConverter::Append result, const FrameConverter& converter,
                      const FFmpegAudioExtractor::Limits& limits)
{
    switch (result) {
    case FrameConverter::Append::Done: return "";
    case FrameConverter::Append::TooLong: return longerThan(limits.maxSeconds);
    case FrameConverter::Append::Stopped: return "stopped";
    case FrameConverter::Append::Failed: return "the sound track cannot be converted";
    case FrameConverter::Append::RateRefused:
        return "the sound track's sample rate of " + std::to_string(converter.refusedRate()) + " Hz is above the " +
               std::to_string(FFmpegAudioExtractor::kMaxSampleRate) + " Hz of any sound track";
    case FrameConverter::Append::OverBudget:
        return "the sound track changes its sound format more often than any recording does (" +
               std::to_string(converter.formats()) + " formats so far)";
    case FrameConverter::Append::PastSpan: return "it lies more than a day after the first picture";
    }
    return "the sound track cannot be read";
}

// A refusal of what comes next, not of the track: the sound before it is kept.
bool keepsTheSoundBefore(FrameConverter::Append result)
{
    return result == FrameConverter::Append::RateRefused || result == FrameConverter::Append::OverBudget ||
           result == FrameConverter::Append::PastSpan;
}

// Plain interleaved PCM, whose decoder reads any number of whole samples in one packet.
bool joinsPackets(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F32LE:
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_F64LE:
    case AV_CODEC_ID_PCM_S64LE:
    case AV_CODEC_ID_PCM_S64BE: return true;
    default: return false;
    }
}

// The packets of one sound track through its decoder into a FrameConverter, which holds each decoded frame,
// converted, until the frames after it reach SoundPlacement's look-ahead (or the track ends), so that its place
// is decided from them. Packets of plain PCM that go on from each other, as SoundPlacement's runs do, are joined
// up to kJoinSamples before the decoder: a decoder's call costs far more than a packet of a few samples, and the
// frames of such packets would go on one run all the same.
class TrackReader {
public:
    TrackReader(AVFormatContext* format, AVCodecContext* codec, int streamIndex,
                const FFmpegAudioExtractor::Limits& limits, FrameConverter& converter)
        : format(format), codec(codec), streamIndex(streamIndex), limits(limits), converter(converter),
          timeBase(av_q2d(format->streams[streamIndex]->time_base)),
          blockAlign(joinsPackets(codec->codec_id) && codec->sample_rate > 0
                         ? codec->ch_layout.nb_channels * av_get_bits_per_sample(codec->codec_id) / 8
                         : 0)
    {
        if (!packet || !frame || !joined) {
            release();
            throw std::bad_alloc();
        }
    }
    ~TrackReader() { release(); }
    TrackReader(const TrackReader&) = delete;
    TrackReader& operator=(const TrackReader&) = delete;

    // Every packet, then the decoder's and the resampler's last samples; what stopped it, else Done. A refusal of
    // what comes next keeps the frames before it, placed.
    FrameConverter::Append run()
    {
        FrameConverter::Append result = FrameConverter::Append::Done;
        while (result == FrameConverter::Append::Done && av_read_frame(format, packet) >= 0) {
            // The pictures read so far reach at least as far as the sound that comes with them.
            if (packet->stream_index != streamIndex && packet->stream_index >= 0 &&
                packet->stream_index < static_cast<int>(format->nb_streams))
                converter.extendSpan(pictureEnd(format, packet));
            if (packet->stream_index == streamIndex)
                result = take(packet);
            av_packet_unref(packet);
            if (result == FrameConverter::Append::Done && limits.shouldStop && limits.shouldStop())
                result = FrameConverter::Append::Stopped;
        }
        if (result == FrameConverter::Append::Done)
            result = sendJoined();
        if (result == FrameConverter::Append::Done) {
            avcodec_send_packet(codec, nullptr);
            result = receiveFrames();
        }
        // Past the span, the sound held is after the sound kept: it is left out with the rest.
        if (result == FrameConverter::Append::PastSpan ||
            (result != FrameConverter::Append::Done && !keepsTheSoundBefore(result)))
            return result;
        const FrameConverter::Append last = converter.finish();
        return last == FrameConverter::Append::Done ? result : last;
    }

private:
    // As many samples as FrameConverter gathers.
    static constexpr int kJoinSamples = 4096;

    // A packet of the track: joined to the packets before it, or sent to the decoder after them.
    FrameConverter::Append take(AVPacket* next)
    {
        const bool joins = blockAlign > 0 && next->pts != AV_NOPTS_VALUE && next->side_data_elems == 0 &&
                           next->size > 0 && next->size % blockAlign == 0;
        if (joins && joined->size > 0 && joined->size + next->size <= kJoinSamples * blockAlign && goesOn(next)) {
            join(next);
            return FrameConverter::Append::Done;
        }
        const FrameConverter::Append result = sendJoined();
        if (result != FrameConverter::Append::Done || !joins)
            return result == FrameConverter::Append::Done ? send(next) : result;
        av_packet_move_ref(joined, next);
        grown = false;
        return FrameConverter::Append::Done;
    }

    // The packet goes on from the packets joined, within SoundPlacement's drift.
    bool goesOn(const AVPacket* next) const
    {
        const double end = static_cast<double>(joined->pts) * timeBase +
                           static_cast<double>(joined->size / blockAlign) / codec->sample_rate;
        return std::fabs(static_cast<double>(next->pts) * timeBase - end) <= SoundPlacement::kDriftSeconds;
    }

    void join(const AVPacket* next)
    {
        if (!grown) {
            // Room for kJoinSamples, the first packet's bytes and stamp in it.
            AVPacket* first = av_packet_alloc();
            if (!first || av_new_packet(first, kJoinSamples * blockAlign) < 0 ||
                av_packet_copy_props(first, joined) < 0) {
                av_packet_free(&first);
                throw std::bad_alloc();
            }
            std::memcpy(first->data, joined->data, static_cast<size_t>(joined->size));
            first->size = joined->size;
            av_packet_unref(joined);
            av_packet_move_ref(joined, first);
            av_packet_free(&first);
            grown = true;
        }
        std::memcpy(joined->data + joined->size, next->data, static_cast<size_t>(next->size));
        joined->size += next->size;
        joined->duration += next->duration;
    }

    FrameConverter::Append sendJoined()
    {
        if (joined->size == 0)
            return FrameConverter::Append::Done;
        if (grown)
            std::memset(joined->data + joined->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        const FrameConverter::Append result = send(joined);
        av_packet_unref(joined);
        return result;
    }

    // A packet the decoder refuses is skipped.
    FrameConverter::Append send(const AVPacket* next)
    {
        return avcodec_send_packet(codec, next) == 0 ? receiveFrames() : FrameConverter::Append::Done;
    }

    // Every frame the decoder has ready, held; the first held frame is placed once the look-ahead is full.
    FrameConverter::Append receiveFrames()
    {
        FrameConverter::Append result = FrameConverter::Append::Done;
        while (result == FrameConverter::Append::Done && avcodec_receive_frame(codec, frame) == 0) {
            const int rate = FrameConverter::rateOf(frame, codec);
            result = converter.hold(frame, codec, stampOf(*frame, rate));
            av_frame_unref(frame);
            while (result == FrameConverter::Append::Done && converter.full())
                result = converter.placeFirst();
        }
        return result;
    }

    // The frame's stamp and length. Where the file gives a frame no stamp (the frames of an MPEG-TS packet after
    // its first), the library counts one on from the frame before by that frame's packet length, which it takes
    // as the frame's samples at the stream's first rate: a 48 kHz piece joined after a 44.1 kHz one runs 1.9 ms a
    // frame ahead of its sound, and its frames seem to stray from each other. A stamp so counted at another rate
    // than its frame's goes on where the frame before ends by its own samples. Stamps the file gives, and those
    // counted at the frame's own rate, are taken as they are: a clock that drifts from the samples is followed.
    SoundPlacement::Stamp stampOf(const AVFrame& decoded, int rate)
    {
        const int64_t stamp = decoded.best_effort_timestamp;
        const double length = rate > 0 ? static_cast<double>(decoded.nb_samples) / rate : 0.0;
        double seconds = stamp == AV_NOPTS_VALUE ? std::nan("") : static_cast<double>(stamp) * timeBase;
        // The library counts in a finer unit and rounds each stamp to the stream's.
        if (stamp != AV_NOPTS_VALUE && otherRate && std::llabs(stamp - countedOn) <= 1)
            seconds = endsAt;
#if LIBAVUTIL_VERSION_MAJOR >= 58
        const int64_t packetLength = decoded.duration;
#else
        const int64_t packetLength = decoded.pkt_duration;
#endif
        countedOn = stamp != AV_NOPTS_VALUE && packetLength > 0 ? stamp + packetLength : AV_NOPTS_VALUE;
        const int firstRate = format->streams[streamIndex]->codecpar->sample_rate;
        otherRate = countedOn != AV_NOPTS_VALUE && firstRate > 0 && firstRate != rate &&
                    std::fabs(static_cast<double>(packetLength) -
                              static_cast<double>(decoded.nb_samples) / firstRate / timeBase) <= 1.0;
        endsAt = seconds + length;
        return {seconds, length};
    }

    void release()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        av_packet_free(&joined);
    }

    AVFormatContext* const format;
    AVCodecContext* const codec;
    const int streamIndex;
    const FFmpegAudioExtractor::Limits& limits;
    FrameConverter& converter;
    const double timeBase;
    // Bytes a sample of all channels takes where packets of the track are joined; 0: they are not.
    const int blockAlign;
    // The stamp the library would count on to for the next frame, whether it would count it at another rate than
    // the last frame's, and where the last frame ends by its samples.
    int64_t countedOn = AV_NOPTS_VALUE;
    bool otherRate = false;
    double endsAt = 0.0;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // The packets joined and not yet sent, in a buffer of kJoinSamples once `grown`.
    AVPacket* joined = av_packet_alloc();
    bool grown = false;
};

} // namespace

FFmpegAudioExtractor::FFmpegAudioExtractor() { FFmpegLog::install(); }

FFmpegAudioExtractor::~FFmpegAudioExtractor() { close(); }

bool FFmpegAudioExtractor::open(const std::string& path)
{
    close();
    error.clear();
    std::string refused;
    // The stop reaches the open too: a close of the sound's search does not wait for the search of the file's
    // joins, nor for another reader's.
    const AVIOInterruptCB stop{[](void* opaque) {
                                   const auto* self = static_cast<FFmpegAudioExtractor*>(opaque);
                                   return self->shouldStop && self->shouldStop() ? 1 : 0;
                               },
                               this};
    if (input.open(path, refused, stop) != FFmpegFileInput::Result::Opened) {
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
    // The silence of gaps, which blocks hold without memory, takes memory in a vector.
    if (static_cast<double>(track.size()) > maxSeconds * targetSampleRate) {
        error = longerThan(maxSeconds);
        return false;
    }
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
    const auto say = [error](std::string what) {
        if (error)
            *error = std::move(what);
    };
    const auto fail = [&](std::string why) {
        out.clear();
        say(std::move(why));
        return false;
    };
    say("");
    if (!format || !codec || streamIndex < 0 || limits.channels <= 0 || limits.sampleRate <= 0)
        return fail("no sound track");
    // A track that declares more than the limit may hold less: the pauses of a recording are in its length.
    const double declared = declaredSeconds(format, streamIndex);
    // Frames carry their packets' time stamps, in the stream's unit. Told the unit, the decoder also moves a
    // frame's stamp past the samples it drops at the start (an encoder's priming).
    if (codec->pkt_timebase.num <= 0)
        codec->pkt_timebase = format->streams[streamIndex]->time_base;
    try {
        FrameConverter converter(limits, out);
        // The track starts with the first picture. Finding it reads the packets before it, so the reading is
        // put back, to the sound of that picture where the file can be sought there.
        const int pictures = timedPictureStream(format);
        double zero = std::nan("");
        if (pictures >= 0) {
            const int64_t first = FileClock::firstPicture(format, pictures, limits.shouldStop);
            if (first != AV_NOPTS_VALUE)
                zero = static_cast<double>(first) * av_q2d(format->streams[pictures]->time_base);
            if (!seekSound(format, streamIndex, zero))
                return fail("the sound track cannot be read from its start");
            avcodec_flush_buffers(codec);
            converter.startAt(zero);
        }
        // Its packets tell, before any memory is taken for it, whether a track that declares more than the limit
        // holds more sound; the reading is then put back again.
        if (declared > limits.maxSeconds) {
            const Held held = soundInPackets(format, streamIndex, limits.maxSeconds, limits.shouldStop);
            if (held == Held::Stopped)
                return fail(reasonFor(FrameConverter::Append::Stopped, converter, limits));
            if (held == Held::More) {
                const auto [lasts, kept] = lengthTexts(declared, limits.maxSeconds);
                return fail("the sound track lasts " + lasts + ", more than the " + kept + " that are kept in memory");
            }
            if (!seekSound(format, streamIndex, zero))
                return fail("the sound track cannot be read from its start");
            avcodec_flush_buffers(codec);
        }
        converter.extendSpan(declaredEnd(format));
        const FrameConverter::Append result = TrackReader(format, codec, streamIndex, limits, converter).run();
        if (result == FrameConverter::Append::Done)
            return true;
        if (!keepsTheSoundBefore(result) || out.empty())
            return fail(reasonFor(result, converter, limits));
        char kept[64];
        std::snprintf(kept, sizeof kept, "the sound after %.1f s is left out: ", converter.trackSeconds());
        say(kept + reasonFor(result, converter, limits));
        return true;
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for the sound track");
    }
}
