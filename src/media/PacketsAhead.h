#pragma once
// The packets of one stream of a demuxer, looked at ahead of their decoder in decoding order: their stamps are there
// to be judged before the packets are handed out. Packets of other streams are passed over and dropped.
//
// The stamps ahead are read by a second reader of the same file (PacketStamps), which keeps a packet's stamps and
// size, not its data: the demuxer hands its packets out as they come, and the look-ahead costs kilobytes however
// many megabits a second the stream carries. Where no second reader is given, or it cannot follow the demuxer (it
// cannot open the file, find the packet the demuxer stands after, or reads other packets than the demuxer), the
// packets are read ahead by the demuxer itself and held whole, as many as asked for and never more than kMostBytes,
// until the next restart.
#include "PacketStamps.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

class PacketsAhead {
public:
    // The most bytes of packets held whole: 6.5 s of a 4K stream at 300 Mbit/s.
    static constexpr size_t kMostBytes = size_t(256) << 20;

    PacketsAhead() = default;
    ~PacketsAhead();
    PacketsAhead(const PacketsAhead&) = delete;
    PacketsAhead& operator=(const PacketsAhead&) = delete;

    // The demuxer and the stream whose packets are read from now on; what was held is dropped. `path`, the file the
    // demuxer reads, is opened again for the stamps when they are first asked for (`stop` ends its waits), its pieces
    // joined where the demuxer's reader found them (`joins`); without it the packets are held whole.
    void attach(AVFormatContext* format, int stream, const std::string& path = {}, AVIOInterruptCB stop = {},
                const std::vector<StampJoins::Join>& joins = {});
    // Drops what is held, after the demuxer was moved (a seek); `first`, when it holds a packet, is taken (moved)
    // and becomes the next one handed out.
    void restart(AVPacket* first = nullptr);
    // Looks on until the stamps of `packets` are known, the stream ends (or a read fails), or kMostBytes are held.
    void readAhead(size_t packets);
    // The next packet moved into `into`, reading one when none is held; false when the stream has no more.
    bool take(AVPacket* into);
    size_t size() const { return held.size() + marks.size(); }
    // The stamp of the i-th packet ahead (its showing stamp, its decoding stamp where it has none); INT64_MIN where it
    // has neither, or is marked to be passed over (a picture kept before a cut, which is never shown).
    int64_t stamp(size_t i) const;
    // The reads reached the end of the stream (or failed): what is ahead is all there is.
    bool ended() const { return following ? stampsEnded : atTheEnd; }
    // The packets held whole now (with their data): the one a seek found, or those read ahead where the stamps'
    // reader could not follow.
    size_t heldWhole() const { return held.size(); }

private:
    bool readOne();
    void clear();
    // Puts the stamps' reader right after the last packet the demuxer read; false when it cannot.
    bool follow();
    // The stamps' reader read `mark`: a packet the demuxer read already, to be passed over, or one ahead.
    bool readByStamps(const PacketStamps::Mark& mark);
    // The demuxer read `mark`: the first of the stamps ahead, when they are read.
    void readByDemuxer(const PacketStamps::Mark& mark);
    // The stamps' reader is no longer used until the next restart: the packets are held whole.
    void holdWhole();

    AVFormatContext* format = nullptr;
    int stream = -1;
    std::string path;
    AVIOInterruptCB stop{};
    std::vector<StampJoins::Join> joins;
    std::deque<AVPacket*> held;
    size_t heldBytes = 0;
    bool atTheEnd = false;

    PacketStamps::Reader stamps;
    // The stamps' reader could not be opened, or failed to follow the demuxer kMostFailures times: it is not tried
    // again for this file.
    static constexpr int kMostFailures = 2;
    bool unreadable = false;
    int failures = 0;
    // Until the next restart, the packets are held whole (the reader failed to follow).
    bool holding = false;
    // The stamps' reader stands after the demuxer's last packet read, or after packets of `owed`.
    bool following = false;
    bool stampsEnded = false;
    // The last packet the demuxer read (kept whole or handed out), where the stamps' reader is put; none after a
    // restart without a first packet.
    PacketStamps::Mark lastRead;
    bool lastReadKnown = false;
    // The stamps of the packets after those held, not yet read by the demuxer; those the demuxer read before the
    // stamps' reader did.
    std::deque<PacketStamps::Mark> marks, owed;
};
