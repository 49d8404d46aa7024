#pragma once
// A second reader of a video file that reads one stream's packets for their stamps alone: what the look-ahead
// judges a picture by (PacketsAhead), without holding the packets' data. Read ahead whole, six and a half seconds of
// a 4K stream at 100 Mbit/s held 80 MB more than play needs, and each open video panel held its own.
//
// The file is opened as the decoder opens it (FFmpegFileInput), so the reader sees the same stamps (the pieces of an
// MPEG-TS joined) and the same packets, in the same order, at the same bytes.
#include "FFmpegFileInput.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVPacket;

namespace PacketStamps {

// What is kept of a packet: enough to tell it from its neighbours, and its stamps.
struct Mark {
    int64_t pts = INT64_MIN, dts = INT64_MIN, pos = -1;
    int size = 0, flags = 0;

    static Mark of(const AVPacket* packet);
    // Its showing stamp, else its decoding stamp; INT64_MIN where it has neither or is marked to be passed over.
    int64_t stamp() const;
    // The same packet read by two readers of the file.
    bool operator==(const Mark&) const = default;
};

class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens `path`, whose pieces the decoder's reader found joined at `joins`, and finds its streams as the decoder
    // does; false when it cannot, or its stream `stream` is not of the codec `codec` (the reader would read other
    // packets than the decoder's).
    bool open(const std::string& path, AVIOInterruptCB stop, const std::vector<StampJoins::Join>& joins, int stream,
              int codec);
    void close();
    bool isOpen() const { return input.format() != nullptr; }
    // Stands right after the packet `anchor`, found by reading on from where the reader stands when that is near,
    // else by a seek to its stamps, a little before them, or its byte; false when none finds it.
    bool moveTo(const Mark& anchor);
    // The stream's next packet; false at the end of the file (or on a read error).
    bool next(Mark& into);

private:
    // Reads on until the packet `anchor`; false where the reads pass it or end first.
    bool readTo(const Mark& anchor);

    FFmpegFileInput input;
    AVPacket* packet = nullptr;
    int stream = -1;
    // The byte of the last packet of the stream read; -1 before the first one after an open or a seek.
    int64_t lastPos = -1;
    bool opened = false;
};

} // namespace PacketStamps
