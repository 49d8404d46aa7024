#include "PacketsAhead.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <algorithm>

namespace {

// The most packets the demuxer may read ahead of the stamps' reader (a walk of the decoder's that asks for no
// stamps): past it the reader is put in place again when the stamps are next asked for.
constexpr size_t kMostOwed = 4096;

} // namespace

using PacketStamps::Mark;

PacketsAhead::~PacketsAhead() { clear(); }

void PacketsAhead::attach(AVFormatContext* newFormat, int newStream, const std::string& newPath,
                          AVIOInterruptCB newStop, const std::vector<StampJoins::Join>& newJoins)
{
    clear();
    stamps.close();
    format = newFormat;
    stream = newStream;
    path = newPath;
    stop = newStop;
    joins = newJoins;
    unreadable = path.empty() || !format;
    failures = 0;
    lastReadKnown = false;
}

void PacketsAhead::clear()
{
    for (AVPacket* packet : held)
        av_packet_free(&packet);
    held.clear();
    heldBytes = 0;
    atTheEnd = false;
    marks.clear();
    owed.clear();
    following = false;
    stampsEnded = false;
    holding = false;
}

void PacketsAhead::restart(AVPacket* first)
{
    clear();
    lastReadKnown = false;
    if (first && (first->data || first->side_data_elems > 0)) {
        AVPacket* packet = av_packet_alloc();
        if (!packet)
            return;
        av_packet_move_ref(packet, first);
        heldBytes += static_cast<size_t>(std::max(packet->size, 0));
        held.push_back(packet);
        lastRead = Mark::of(packet);
        lastReadKnown = true;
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
    readByDemuxer(Mark::of(packet));
    return true;
}

void PacketsAhead::readByDemuxer(const Mark& mark)
{
    lastRead = mark;
    lastReadKnown = true;
    if (!following)
        return;
    if (!marks.empty()) {
        if (marks.front() == mark) {
            marks.pop_front();
            return;
        }
        // Another packet than the reader's: the demuxer's packet is the one the decoder gets.
        holdWhole();
        return;
    }
    owed.push_back(mark);
    if (owed.size() > kMostOwed) {
        owed.clear();
        following = false;
    }
}

bool PacketsAhead::readByStamps(const Mark& mark)
{
    if (!owed.empty()) {
        if (!(owed.front() == mark))
            return false;
        owed.pop_front();
        return true;
    }
    marks.push_back(mark);
    return true;
}

void PacketsAhead::holdWhole()
{
    // A read stopped from outside (an open given up) says nothing of the file.
    const bool stopped = stop.callback && stop.callback(stop.opaque);
    unreadable = unreadable || (!stopped && ++failures >= kMostFailures);
    holding = true;
    following = false;
    marks.clear();
    owed.clear();
}

bool PacketsAhead::follow()
{
    if (unreadable || holding)
        return false;
    if (following)
        return true;
    // The first packet after a seek that found none is read now, so that the reader has a packet to stand after.
    if (!lastReadKnown && held.empty() && !readOne())
        return false;
    if (!stamps.isOpen() && !stamps.open(path, stop, joins, stream, format->streams[stream]->codecpar->codec_id)) {
        unreadable = true;
        return false;
    }
    if (!stamps.moveTo(lastRead)) {
        holdWhole();
        return false;
    }
    following = true;
    stampsEnded = false;
    marks.clear();
    owed.clear();
    return true;
}

void PacketsAhead::readAhead(size_t packets)
{
    if (!atTheEnd && follow()) {
        Mark mark;
        while (following && size() < packets && !stampsEnded) {
            if (!stamps.next(mark))
                stampsEnded = true;
            else if (!readByStamps(mark))
                holdWhole();
        }
        if (following)
            return;
    }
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
    if (i >= held.size())
        return marks[i - held.size()].stamp();
    const Mark mark = Mark::of(held[i]);
    return mark.stamp();
}
