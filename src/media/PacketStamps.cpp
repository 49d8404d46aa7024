#include "PacketStamps.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

namespace PacketStamps {

namespace {

// How far the reader reads on to a packet rather than seeking: a seek re-reads from the key frame before, which in
// a stream with one key frame a minute is further than this.
constexpr int64_t kNearBytes = int64_t(16) << 20;
// The most of the stream's packets read past where the packet looked for should have been (by its byte, else its
// decoding stamp: either may come a little out of order), and the most read looking for it.
constexpr int kPastAnchor = 64;
constexpr int kMostRead = 1 << 16;
// As the decoder's probe: a picture this large is not decoded by finding the streams.
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

} // namespace

Mark Mark::of(const AVPacket* packet)
{
    Mark m;
    m.pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : INT64_MIN;
    m.dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : INT64_MIN;
    m.pos = packet->pos;
    m.size = packet->size;
    m.flags = packet->flags;
    return m;
}

int64_t Mark::stamp() const
{
    if (flags & AV_PKT_FLAG_DISCARD)
        return INT64_MIN;
    return pts != INT64_MIN ? pts : dts;
}

Reader::~Reader() { close(); }

void Reader::close()
{
    input.close();
    av_packet_free(&packet);
    stream = -1;
    lastPos = -1;
    opened = false;
}

bool Reader::open(const std::string& path, AVIOInterruptCB stop, const std::vector<StampJoins::Join>& joins, int wanted,
                  int codec)
{
    close();
    std::string why;
    packet = av_packet_alloc();
    if (!packet || input.openJoined(path, why, stop, joins) != FFmpegFileInput::Result::Opened) {
        close();
        return false;
    }
    AVFormatContext* format = input.format();
    // The streams found as the decoder finds them: the demuxer's guesses of missing stamps follow what it learnt.
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    for (AVDictionary*& o : options) {
        av_dict_set_int(&o, "max_pixels", kMaxPixels, 0);
        // Decoded on one thread, the pictures the probe decodes take a few of their size, not a few per core.
        av_dict_set_int(&o, "threads", 1, 0);
    }
    const int found = avformat_find_stream_info(format, options.data());
    for (AVDictionary*& o : options)
        av_dict_free(&o);
    if (found < 0 || wanted < 0 || wanted >= static_cast<int>(format->nb_streams) ||
        format->streams[wanted]->codecpar->codec_id != codec) {
        close();
        return false;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = static_cast<int>(i) == wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    stream = wanted;
    opened = true;
    return true;
}

bool Reader::next(Mark& into)
{
    AVFormatContext* format = input.format();
    if (!format)
        return false;
    for (;;) {
        if (av_read_frame(format, packet) < 0)
            return false;
        const bool ours = packet->stream_index == stream;
        if (ours) {
            into = Mark::of(packet);
            if (packet->pos >= 0)
                lastPos = packet->pos;
        }
        av_packet_unref(packet);
        if (ours)
            return true;
    }
}

bool Reader::readTo(const Mark& anchor)
{
    Mark read;
    int past = 0;
    for (int i = 0; i < kMostRead && next(read); ++i) {
        if (read == anchor)
            return true;
        const bool after = anchor.pos >= 0 ? read.pos > anchor.pos
                                           : anchor.dts != INT64_MIN && read.dts != INT64_MIN && read.dts > anchor.dts;
        if (after && ++past > kPastAnchor)
            return false;
    }
    return false;
}

bool Reader::moveTo(const Mark& anchor)
{
    AVFormatContext* format = input.format();
    if (!format)
        return false;
    // Play goes on from where the reader stands, and the first packet after the open lies near the file's start.
    const int64_t from = opened ? 0 : lastPos;
    opened = false;
    if (anchor.pos >= 0 && from >= 0 && anchor.pos >= from && anchor.pos - from <= kNearBytes && readTo(anchor))
        return true;
    const AVRational base = format->streams[stream]->time_base;
    const int64_t second = base.num > 0 ? std::max<int64_t>(1, base.den / base.num) : 1;
    const int64_t at = anchor.dts != INT64_MIN && (anchor.pts == INT64_MIN || anchor.dts < anchor.pts) ? anchor.dts
                                                                                                       : anchor.pts;
    if (at != INT64_MIN)
        for (const int64_t before : {int64_t(0), 2 * second}) {
            lastPos = -1;
            const int64_t to = at > INT64_MIN + before ? at - before : INT64_MIN;
            if (av_seek_frame(format, stream, to, AVSEEK_FLAG_BACKWARD) >= 0 && readTo(anchor))
                return true;
        }
    // An MPEG-TS whose stamps the seek cannot land by (damaged ones): its packets start where they say.
    lastPos = -1;
    if (anchor.pos >= 0 && !(format->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
        av_seek_frame(format, stream, anchor.pos, AVSEEK_FLAG_BYTE) >= 0 && readTo(anchor))
        return true;
    return false;
}

} // namespace PacketStamps
