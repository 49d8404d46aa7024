#pragma once
// The packets of one stream of a demuxer, read ahead of their decoder in decoding order: what is held is there to
// be looked at (their stamps) before it is handed out. Packets of other streams are passed over and dropped.
//
// Held: as many of the stream's packets as asked for, and never more than kMostBytes of them (a look-ahead of
// seconds of a stream of hundreds of megabits a second stops there).
#include <cstddef>
#include <cstdint>
#include <deque>

struct AVFormatContext;
struct AVPacket;

class PacketsAhead {
public:
    // The most bytes of packets held: 6.5 s of a 4K stream at 300 Mbit/s.
    static constexpr size_t kMostBytes = size_t(256) << 20;

    PacketsAhead() = default;
    ~PacketsAhead();
    PacketsAhead(const PacketsAhead&) = delete;
    PacketsAhead& operator=(const PacketsAhead&) = delete;

    // The demuxer and the stream whose packets are read from now on; what was held is dropped.
    void attach(AVFormatContext* format, int stream);
    // Drops what is held, after the demuxer was moved (a seek); `first`, when it holds a packet, is taken (moved)
    // and becomes the next one handed out.
    void restart(AVPacket* first = nullptr);
    // Reads on until `packets` are held, the stream ends (or a read fails), or kMostBytes are held.
    void readAhead(size_t packets);
    // The next packet moved into `into`, reading one when none is held; false when the stream has no more.
    bool take(AVPacket* into);
    size_t size() const { return held.size(); }
    // The stamp of the i-th packet held (its showing stamp, its decoding stamp where it has none); INT64_MIN where it
    // has neither, or is marked to be passed over (a picture kept before a cut, which is never shown).
    int64_t stamp(size_t i) const;
    // The reads reached the end of the stream (or failed): what is held is all there is.
    bool ended() const { return atTheEnd; }

private:
    bool readOne();
    void clear();

    AVFormatContext* format = nullptr;
    int stream = -1;
    std::deque<AVPacket*> held;
    size_t heldBytes = 0;
    bool atTheEnd = false;
};
