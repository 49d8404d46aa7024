#include "FileClock.h"

#include "PicturePlacement.h"
#include "SoundPlacement.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace {

// The most pictures a stream holds back for reordering (H.264's and HEVC's most).
constexpr int64_t kMostReordered = 16;

// The middle one of the steps between neighbouring stamps of `sorted` (sorted); 0 when there is none.
int64_t middleStep(const std::vector<int64_t>& sorted)
{
    std::vector<int64_t> steps;
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i] > sorted[i - 1])
            steps.push_back(sorted[i] - sorted[i - 1]);
    if (steps.empty())
        return 0;
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    return steps[steps.size() / 2];
}

// How many pictures on either side a stamp is judged by: kJudgedSeconds at the pictures' period.
size_t judgedPictures(const std::vector<int64_t>& sorted, int64_t second)
{
    const int64_t rough = middleStep(sorted);
    if (second <= 0 || rough <= 0)
        return FileClock::kPictures;
    const double pictures =
        std::ceil(FileClock::kJudgedSeconds * static_cast<double>(second) / static_cast<double>(rough));
    return static_cast<size_t>(std::clamp(pictures, double(FileClock::kPictures), double(FileClock::kMostJudged)));
}

// The sorted stamps of the pictures not `out`.
std::vector<int64_t> believedStamps(const FileClock::Picture* pictures, const std::vector<bool>& out)
{
    std::vector<int64_t> sorted;
    for (size_t i = 0; i < out.size(); ++i)
        if (!out[i])
            sorted.push_back(pictures[i].stamp);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Which pictures are out of line with their neighbours on one side: those without a stamp, then greedily the picture
// most out of line with the others, the rest judged again without it. Each is judged by the pictures nearest on
// either side, counted in seconds: a damaged run of pictures stamped alike is outweighed by the honest pictures after
// it, whatever their rate. Their number is bounded, so that thousands of pictures kept before a cut (a long group)
// take no longer than a few rounds over them.
std::vector<bool> outOfLine(const FileClock::Picture* pictures, size_t n, int reordered, int64_t second)
{
    // A picture without a stamp has no place of its own: it is shown among the others, as a damaged one.
    std::vector<bool> out(n, false);
    for (size_t i = 0; i < n; ++i)
        out[i] = pictures[i].stamp == AV_NOPTS_VALUE;
    const size_t judged = judgedPictures(believedStamps(pictures, out), second);
    // The nearest pictures decide for a stamp a little off (a picture 0.5 s late is outweighed by the pictures
    // after those it passes), the furthest for a long run: the side is judged from kPictures, then twice as many, up
    // to all those judged by, and the most out of line of these counts.
    const auto againstOnSide = [&](int64_t own, const std::vector<int64_t>& side, bool later) {
        int against = 0;
        for (size_t scale = FileClock::kPictures;; scale = std::min(2 * scale, judged)) {
            const std::span<const int64_t> near(side.data(), std::min(scale, side.size()));
            against = std::max(against, PicturePlacement::disagreeing(own, near, later, reordered));
            if (scale >= side.size() || scale >= judged)
                return against;
        }
    };
    std::vector<int64_t> side;
    const auto full = [&] { return side.size() >= judged; };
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
            int against = againstOnSide(pictures[i].stamp, side, true);
            side.clear();
            for (size_t j = i; j-- > 0 && !full();)
                if (!out[j])
                    side.push_back(pictures[j].stamp);
            against = std::max(against, againstOnSide(pictures[i].stamp, side, false));
            if (against > worstAgainst) {
                worst = i;
                worstAgainst = against;
            }
        }
        if (worst == n)
            return out;
        out[worst] = true;
    }
}

// Takes out the earliest picture while it lies in line with the rest but far before all of them and all the sound:
// no honest start lies that far from its sound (a time-lapse or a slow start has its sound beside its first
// pictures). Without sound, or with a single picture, nothing says otherwise.
void takeOutFarEarlyFirst(const FileClock::Picture* pictures, std::vector<bool>& out, const FileClock::Around& around)
{
    if (around.soundStart == AV_NOPTS_VALUE || around.second <= 0)
        return;
    const size_t n = out.size();
    const double far = SoundPlacement::kLongestGapSeconds * static_cast<double>(around.second);
    for (;;) {
        size_t first = n, next = n;
        for (size_t i = 0; i < n; ++i) {
            if (out[i] || pictures[i].discarded)
                continue;
            if (first == n || pictures[i].stamp < pictures[first].stamp) {
                next = first;
                first = i;
            } else if (next == n || pictures[i].stamp < pictures[next].stamp) {
                next = i;
            }
        }
        const auto farBefore = [&](int64_t later) {
            return static_cast<double>(pictures[first].stamp) + far < static_cast<double>(later);
        };
        if (next == n || !farBefore(around.soundStart) || !farBefore(pictures[next].stamp))
            return;
        out[first] = true;
    }
}

// Which pictures are shown: those believed and not discarded, less those decoded after the first key picture
// believed but stamped before it, where decoding starts: such a picture refers to what came before the file (an open
// group's leading picture), or its stamp is damaged.
std::vector<bool> shownPictures(const FileClock::Picture* pictures, const std::vector<bool>& out)
{
    const size_t n = out.size();
    size_t key = n;
    for (size_t i = 0; i < n && key == n; ++i)
        if (pictures[i].key && !out[i])
            key = i;
    std::vector<bool> shown(n);
    for (size_t i = 0; i < n; ++i) {
        const FileClock::Picture& p = pictures[i];
        shown[i] = !p.discarded && !out[i] && !(key < n && i > key && p.stamp < pictures[key].stamp);
    }
    return shown;
}

// How many damaged pictures are shown before the first believed one (the decoder shows them there, a period each).
int64_t shownBeforeFirst(const FileClock::Picture* pictures, const std::vector<bool>& out,
                         const std::vector<bool>& shown, int reordered, int64_t step)
{
    const size_t n = out.size();
    int64_t count = 0;
    if (reordered == 0) {
        for (size_t i = 0; i < n && out[i]; ++i)
            count += pictures[i].discarded ? 0 : 1;
        return count;
    }
    // A picture reordered deeper than the stream's header says (a pyramid of 8 B-pictures where the header says 2)
    // is out of line with the pictures it passes, yet honest, and shown in its place: counted before the first
    // picture, it would start every picture and the sound late by a period each. No picture decoded after the first
    // believed key picture is shown before it (it is shown after it, or never, as an open group's leading picture);
    // and one stamped just after all the believed pictures (within the most pictures a stream reorders), decoded
    // after the first one shown, is a reference picture whose group was read only in part.
    size_t key = n, firstShown = n;
    int64_t highest = AV_NOPTS_VALUE;
    for (size_t i = 0; i < n; ++i) {
        key = key == n && pictures[i].key && !out[i] ? i : key;
        firstShown = firstShown == n && shown[i] ? i : firstShown;
        if (shown[i])
            highest = highest == AV_NOPTS_VALUE ? pictures[i].stamp : std::max(highest, pictures[i].stamp);
    }
    int64_t afterKey = 0;
    for (size_t i = 0; i < n; ++i) {
        const int64_t stamp = pictures[i].stamp;
        const bool partGroup = stamp != AV_NOPTS_VALUE && i > firstShown && highest != AV_NOPTS_VALUE &&
                               stamp > highest && stamp <= highest + kMostReordered * step;
        if (out[i] && !pictures[i].discarded && !partGroup)
            ++(i > key ? afterKey : count);
    }
    // Decoded in another order than shown, a damaged picture shown among the believed ones leaves the place its
    // stamp should have held empty: those that leave no place empty are shown before them. The places are counted up
    // to the last believed picture whose neighbours in showing order were all read (each is decoded within a
    // reordering on either side of its place); those decoded after the key picture take theirs first.
    int64_t last = AV_NOPTS_VALUE;
    for (size_t i = 0; i + 1 + 2 * static_cast<size_t>(reordered) < n; ++i)
        if (shown[i])
            last = last == AV_NOPTS_VALUE ? pictures[i].stamp : std::max(last, pictures[i].stamp);
    std::vector<int64_t> places;
    for (size_t i = 0; i < n; ++i)
        if (shown[i] && last != AV_NOPTS_VALUE && pictures[i].stamp <= last)
            places.push_back(pictures[i].stamp);
    std::sort(places.begin(), places.end());
    int64_t empty = 0;
    for (size_t i = 1; i < places.size() && step > 0; ++i) {
        const double steps = std::round(static_cast<double>(places[i] - places[i - 1]) / static_cast<double>(step));
        empty += static_cast<int64_t>(std::max(steps - 1.0, 0.0));
    }
    return count - std::clamp(empty - afterKey, int64_t(0), count);
}

} // namespace

int64_t FileClock::agreedZero(const Picture* pictures, int count, int reordered, const Around& around, int64_t* period)
{
    if (period)
        *period = 0;
    if (!pictures || count <= 0)
        return AV_NOPTS_VALUE;
    std::vector<bool> out = outOfLine(pictures, static_cast<size_t>(count), reordered, around.second);
    takeOutFarEarlyFirst(pictures, out, around);
    // The pictures' period: the middle one of the steps between neighbouring believed stamps.
    const int64_t step = middleStep(believedStamps(pictures, out));
    if (period)
        *period = step;
    const std::vector<bool> shown = shownPictures(pictures, out);
    int64_t zero = AV_NOPTS_VALUE;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i])
            zero = zero == AV_NOPTS_VALUE ? pictures[i].stamp : std::min(zero, pictures[i].stamp);
    if (zero == AV_NOPTS_VALUE)
        return zero;
    const int64_t damagedBefore = shownBeforeFirst(pictures, out, shown, reordered, step);
    return zero - damagedBefore * step;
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

namespace {

// The first stamp of the sound the demuxer's index holds, in `unit`; AV_NOPTS_VALUE when none. Where the demuxer
// orders packets by decoding stamps that a damaged offset moved (MP4), all the pictures may come before any sound:
// the first sound its index holds counts then. (A stream's start time is no help: one the probe did not find is the
// whole file's, a damaged picture's.)
int64_t indexedSoundStart(AVFormatContext* format, AVRational unit)
{
    int64_t start = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* other = format->streams[i];
        if (other->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVIndexEntry* indexed = avformat_index_get_entries_count(other) > 0 ? avformat_index_get_entry(other, 0)
                                                                                  : nullptr;
        if (indexed && indexed->timestamp != AV_NOPTS_VALUE) {
            const int64_t at = av_rescale_q(indexed->timestamp, other->time_base, unit);
            start = start == AV_NOPTS_VALUE ? at : std::min(start, at);
        }
    }
    return start;
}

// The first pictures as they are read, and whether they are enough to judge the zero by.
struct FirstRead {
    FileClock::First& first;
    // The pictures' time base's second; 0 when unknown.
    int64_t second;
    // How far the stream reorders its pictures, as the probe found it.
    int reordered;
    std::vector<FileClock::Picture> pictures;
    // The first stamp of the sound read beside the pictures, and of the sound in the demuxer's index, in the
    // pictures' time base.
    int64_t soundStart = AV_NOPTS_VALUE, indexedSound = AV_NOPTS_VALUE;
    int shown = 0, measured = 0;
    bool settled = false;

    int64_t soundBeside() const { return soundStart != AV_NOPTS_VALUE ? soundStart : indexedSound; }
    FileClock::Around around() const { return {second, soundBeside()}; }

    // Whether the sound starts beside the first pictures: those pictures are then the file's start.
    bool soundStartsBeside() const
    {
        const int64_t zero =
            FileClock::agreedZero(pictures.data(), static_cast<int>(pictures.size()), reordered, around());
        const double beside = SoundPlacement::kKeptSeconds * static_cast<double>(second);
        return zero != AV_NOPTS_VALUE && soundBeside() != AV_NOPTS_VALUE &&
               std::abs(static_cast<double>(zero) - static_cast<double>(soundBeside())) <= beside;
    }

    // Whether the pictures read span kReadSeconds: their count times their period.
    bool spanReadSeconds() const
    {
        std::vector<int64_t> sorted;
        for (const FileClock::Picture& p : pictures)
            if (p.stamp != AV_NOPTS_VALUE)
                sorted.push_back(p.stamp);
        std::sort(sorted.begin(), sorted.end());
        return static_cast<double>(shown) * static_cast<double>(middleStep(sorted)) >=
               FileClock::kReadSeconds * static_cast<double>(second);
    }

    // Where a file's sound starts beside its first pictures, those pictures are its start. Elsewhere (a run of
    // damaged stamps at the start, a first picture stamped far early, a cut by stream copy) the pictures are read by
    // seconds of them, so that a run of damaged stamps as long as the sound's look-ahead is seen whole and
    // outweighed, however many pictures a second the file has. A file without sound is read by seconds too: the
    // order of the pictures after a damaged run at its start outweighs the run.
    bool enough()
    {
        if (shown < FileClock::kPictures)
            return false;
        // The first key picture without a stamp: up to the next one that has one, where a seek finds its group.
        if (first.unstampedKey && first.stampedKey == AV_NOPTS_VALUE && shown < FileClock::kMostPictures)
            return false;
        if (settled || shown >= FileClock::kMostPictures || second <= 0)
            return true;
        if (shown < measured + FileClock::kPictures)
            return false;
        measured = shown;
        // Whether the sound starts beside the pictures shows in the first few of them; past those, only the seconds
        // of pictures read are counted, so that the pictures are judged in full once, at the end of the read.
        if (shown <= 4 * FileClock::kPictures && (settled = soundStartsBeside()))
            return true;
        return spanReadSeconds();
    }

    // Takes a packet read: a picture of the stream, or sound.
    void take(AVFormatContext* format, const AVPacket* packet, int stream, AVRational unit)
    {
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == stream) {
            ++first.packets;
            // A picture without a stamp (Matroska's blocks stamped before 0) is shown among its neighbours.
            const bool discarded = packet->flags & AV_PKT_FLAG_DISCARD;
            const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            if (key && first.stampedKey == AV_NOPTS_VALUE) {
                if (stamp == AV_NOPTS_VALUE)
                    first.unstampedKey = true;
                else
                    first.stampedKey = stamp;
            }
            pictures.push_back({stamp, key, discarded});
            shown += discarded ? 0 : 1;
        } else if (stamp != AV_NOPTS_VALUE && packet->stream_index >= 0 &&
                   packet->stream_index < static_cast<int>(format->nb_streams)) {
            const AVStream* other = format->streams[packet->stream_index];
            if (other->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                const int64_t at = av_rescale_q(stamp, other->time_base, unit);
                soundStart = soundStart == AV_NOPTS_VALUE ? at : std::min(soundStart, at);
            }
        }
    }
};

} // namespace

FileClock::First FileClock::readFirstPictures(AVFormatContext* format, int stream, const std::function<bool()>& stop,
                                              const std::function<void(const AVPacket*)>& picture)
{
    First first{AV_NOPTS_VALUE};
    if (!format || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return first;
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return first;
    AVStream* const pictureStream = format->streams[stream];
    const AVRational unit = pictureStream->time_base;
    FirstRead reading{first, unit.num > 0 ? av_rescale_q(1, AVRational{1, 1}, unit) : 0,
                      std::max(0, pictureStream->codecpar->video_delay)};
    reading.indexedSound = indexedSoundStart(format, unit);
    int64_t read = 0;
    while (!reading.enough() && read < kMaxLeadBytes && !(stop && stop()) && av_read_frame(format, packet) >= 0) {
        read += std::max(packet->size, 0);
        if (packet->stream_index == stream && picture)
            picture(packet);
        reading.take(format, packet, stream, unit);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    first.zero = agreedZero(reading.pictures.data(), static_cast<int>(reading.pictures.size()), reading.reordered,
                            reading.around(), &first.period);
    return first;
}

int64_t FileClock::firstPicture(AVFormatContext* format, int stream, const std::function<bool()>& stop)
{
    const First first = readFirstPictures(format, stream, stop);
    if (first.zero != AV_NOPTS_VALUE || !format || stream < 0 || stream >= static_cast<int>(format->nb_streams))
        return first.zero;
    return format->streams[stream]->start_time;
}
