#include "FileClock.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

int64_t FileClock::firstPicture(AVFormatContext* format, int stream, const std::function<bool()>& stop)
{
    if (!format || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return AV_NOPTS_VALUE;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return format->streams[stream]->start_time;
    int64_t first = AV_NOPTS_VALUE;
    int pictures = 0;
    int64_t read = 0;
    while (pictures < kPictures && read < kMaxLeadBytes && !(stop && stop()) && av_read_frame(format, packet) >= 0) {
        read += std::max(packet->size, 0);
        if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (stamp != AV_NOPTS_VALUE) {
                first = first == AV_NOPTS_VALUE ? stamp : std::min(first, stamp);
                ++pictures;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return first != AV_NOPTS_VALUE ? first : format->streams[stream]->start_time;
}
