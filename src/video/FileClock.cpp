#include "FileClock.h"

#include "PicturePlacement.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

int64_t FileClock::agreedZero(const Picture* pictures, int count, int reordered, int64_t* period)
{
    if (period)
        *period = 0;
    if (!pictures || count <= 0)
        return AV_NOPTS_VALUE;
    const auto n = static_cast<size_t>(count);
    // Greedy: the picture most out of line with the others is taken out, and the rest judged again without it. Each
    // is judged by the kPictures nearest on either side, so that thousands of pictures kept before a cut (a long
    // group) take no longer than a few rounds over them.
    std::vector<bool> out(n, false);
    std::vector<int64_t> side;
    const auto full = [&] { return side.size() >= static_cast<size_t>(kPictures); };
    for (;;) {
        size_t worst = n;
        int worstAgainst = 0;
        for (size_t i = 0; i < n; ++i) {
            if (out[i])
                continue;
            side.clear();
            for (size_t j = i + 1; j < n && !full(); ++j)
                if (!out[j])
                    side.push_back(pictures[j].stamp);
            int against = PicturePlacement::disagreeing(pictures[i].stamp, side, true, reordered);
            side.clear();
            for (size_t j = i; j-- > 0 && !full();)
                if (!out[j])
                    side.push_back(pictures[j].stamp);
            against = std::max(against, PicturePlacement::disagreeing(pictures[i].stamp, side, false, reordered));
            if (against > worstAgainst) {
                worst = i;
                worstAgainst = against;
            }
        }
        if (worst == n)
            break;
        out[worst] = true;
    }
    // The pictures' period: the middle one of the steps between neighbouring believed stamps.
    std::vector<int64_t> sorted;
    for (size_t i = 0; i < n; ++i)
        if (!out[i])
            sorted.push_back(pictures[i].stamp);
    std::sort(sorted.begin(), sorted.end());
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
    // The first key picture believed, where decoding starts: a picture decoded after it that is to be shown before
    // it refers to what came before the file (an open group's leading picture), or its stamp is damaged.
    size_t key = n;
    for (size_t i = 0; i < n && key == n; ++i)
        if (pictures[i].key && !out[i])
            key = i;
    int64_t zero = AV_NOPTS_VALUE;
    for (size_t i = 0; i < n; ++i) {
        const Picture& p = pictures[i];
        if (p.discarded || out[i] || (key < n && i > key && p.stamp < pictures[key].stamp))
            continue;
        zero = zero == AV_NOPTS_VALUE ? p.stamp : std::min(zero, p.stamp);
    }
    // Damaged pictures decoded before the first believed one are shown before it, a period each, as the decoder
    // places them; where pictures are reordered, only a key picture is known to be shown before the pictures decoded
    // after it.
    for (size_t i = 0; i < n && out[i] && zero != AV_NOPTS_VALUE; ++i)
        if (!pictures[i].discarded && (reordered == 0 || pictures[i].key))
            zero -= step;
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
    // How far the stream reorders its pictures, as the probe found it.
    const int reordered = std::max(0, format->streams[stream]->codecpar->video_delay);
    first.zero = agreedZero(pictures.data(), static_cast<int>(pictures.size()), reordered, &first.period);
    return first;
}

int64_t FileClock::firstPicture(AVFormatContext* format, int stream, const std::function<bool()>& stop)
{
    const First first = readFirstPictures(format, stream, stop);
    if (first.zero != AV_NOPTS_VALUE || !format || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return first.zero;
    return format->streams[stream]->start_time;
}
