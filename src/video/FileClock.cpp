#include "FileClock.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

int64_t FileClock::agreedZero(const Picture* pictures, int count, double ticksPerSecond, int64_t* period)
{
    if (period)
        *period = 0;
    if (!pictures || count <= 0)
        return AV_NOPTS_VALUE;
    std::vector<int64_t> sorted;
    for (int i = 0; i < count; ++i)
        sorted.push_back(pictures[i].stamp);
    std::sort(sorted.begin(), sorted.end());
    // The pictures' period: the middle one of the steps between neighbouring stamps, which a few damaged
    // stamps do not move.
    std::vector<int64_t> steps;
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i] > sorted[i - 1])
            steps.push_back(sorted[i] - sorted[i - 1]);
    int64_t step = 0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
        step = steps[steps.size() / 2];
    }
    if (period)
        *period = step;
    const double apart = std::max(static_cast<double>(kApartPeriods) * static_cast<double>(step),
                                  ticksPerSecond > 0.0 ? kApartSeconds * ticksPerSecond : 0.0);
    // Runs of stamps each within `apart` of the next; a run of fewer than a quarter of the pictures is damaged.
    // When every run is that small, nothing agrees, and every picture counts.
    std::vector<bool> agrees(sorted.size(), true);
    bool anyAgrees = false;
    for (size_t from = 0; from < sorted.size();) {
        size_t to = from + 1;
        while (to < sorted.size() && static_cast<double>(sorted[to] - sorted[to - 1]) <= apart)
            ++to;
        const bool large = 4 * (to - from) >= sorted.size();
        anyAgrees = anyAgrees || large;
        std::fill(agrees.begin() + static_cast<std::ptrdiff_t>(from), agrees.begin() + static_cast<std::ptrdiff_t>(to),
                  large);
        from = to;
    }
    const auto agreed = [&](int64_t stamp) {
        return !anyAgrees ||
               agrees[static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), stamp) - sorted.begin())];
    };
    // The first key picture, where decoding starts: a picture decoded after it that is to be shown before it refers
    // to what came before the file (an open group's leading picture), or its stamp is damaged.
    int key = -1;
    for (int i = 0; i < count && key < 0; ++i)
        if (pictures[i].key && agreed(pictures[i].stamp))
            key = i;
    int64_t zero = AV_NOPTS_VALUE;
    for (int i = 0; i < count; ++i) {
        const Picture& p = pictures[i];
        if (p.discarded || !agreed(p.stamp) || (key >= 0 && i > key && p.stamp < pictures[key].stamp))
            continue;
        zero = zero == AV_NOPTS_VALUE ? p.stamp : std::min(zero, p.stamp);
    }
    return zero;
}

int FileClock::pictureStream(AVFormatContext* format)
{
    const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const auto cover = [format](int i) { return (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; };
    if (best < 0 || !cover(best))
        return best;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !cover(static_cast<int>(i)))
            return static_cast<int>(i);
    return -1;
}

FileClock::First FileClock::readFirstPictures(AVFormatContext* format, int stream, const std::function<bool()>& stop,
                                              const std::function<void(const AVPacket*)>& picture)
{
    First first{AV_NOPTS_VALUE};
    if (!format || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return first;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return first;
    std::vector<Picture> pictures;
    int shown = 0;
    int64_t read = 0;
    while (shown < kPictures && read < kMaxLeadBytes && !(stop && stop()) && av_read_frame(format, packet) >= 0) {
        read += std::max(packet->size, 0);
        if (packet->stream_index == stream) {
            ++first.packets;
            if (picture)
                picture(packet);
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (stamp != AV_NOPTS_VALUE) {
                const bool discarded = packet->flags & AV_PKT_FLAG_DISCARD;
                pictures.push_back({stamp, (packet->flags & AV_PKT_FLAG_KEY) != 0, discarded});
                shown += discarded ? 0 : 1;
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    const double unit = av_q2d(format->streams[stream]->time_base);
    first.zero =
        agreedZero(pictures.data(), static_cast<int>(pictures.size()), unit > 0.0 ? 1.0 / unit : 0.0, &first.period);
    return first;
}

int64_t FileClock::firstPicture(AVFormatContext* format, int stream, const std::function<bool()>& stop)
{
    const First first = readFirstPictures(format, stream, stop);
    if (first.zero != AV_NOPTS_VALUE || !format || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return first.zero;
    return format->streams[stream]->start_time;
}
