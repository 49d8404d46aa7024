#include "PacketsAhead.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

PacketsAhead::~PacketsAhead() { clear(); }

void PacketsAhead::attach(AVFormatContext* newFormat, int newStream)
{
    clear();
    format = newFormat;
    stream = newStream;
}

void PacketsAhead::clear()
{
    for (AVPacket* packet : held)
        av_packet_free(&packet);
    held.clear();
    heldBytes = 0;
    atTheEnd = false;
}

void PacketsAhead::restart(AVPacket* first)
{
    clear();
    if (first && (first->data || first->side_data_elems > 0)) {
        AVPacket* packet = av_packet_alloc();
        if (!packet)
            return;
        av_packet_move_ref(packet, first);
        heldBytes += static_cast<size_t>(std::max(packet->size, 0));
        held.push_back(packet);
    }
}

bool PacketsAhead::readOne()
{
    if (atTheEnd || !format)
        return false;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return false;
    for (;;) {
        if (av_read_frame(format, packet) < 0) {
            atTheEnd = true;
            av_packet_free(&packet);
            return false;
        }
        if (packet->stream_index == stream)
            break;
        av_packet_unref(packet);
    }
    heldBytes += static_cast<size_t>(std::max(packet->size, 0));
    held.push_back(packet);
    return true;
}

void PacketsAhead::readAhead(size_t packets)
{
    while (held.size() < packets && heldBytes < kMostBytes && readOne()) {
    }
}

bool PacketsAhead::take(AVPacket* into)
{
    if (held.empty() && !readOne())
        return false;
    AVPacket* packet = held.front();
    held.pop_front();
    heldBytes -= std::min(heldBytes, static_cast<size_t>(std::max(packet->size, 0)));
    av_packet_unref(into);
    av_packet_move_ref(into, packet);
    av_packet_free(&packet);
    return true;
}

int64_t PacketsAhead::stamp(size_t i) const
{
    const AVPacket* packet = held[i];
    if (packet->flags & AV_PKT_FLAG_DISCARD)
        return INT64_MIN;
    if (packet->pts != AV_NOPTS_VALUE)
        return packet->pts;
    return packet->dts != AV_NOPTS_VALUE ? packet->dts : INT64_MIN;
}
