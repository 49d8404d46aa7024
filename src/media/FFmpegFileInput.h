#pragma once
// A media file the user chose, handed to the decoding library by the descriptor that was checked, never by its
// path: the library would open the path again, and what it found there (a FIFO put in the file's place between
// the check and the open) could hold its thread in open() for ever. The file is opened by openRegularFile and
// read through an I/O context of our own.
//
// The file reaches nothing but itself: only the formats a camera or a sound recorder writes are read, and every
// file or address the file names is refused. A playlist (HLS, DASH, a concatenation list) looks like a video to
// the library, which would fetch its entries from the network or wait on a pipe named in it.
//
// MPEG-TS pieces joined end to end, each stamped from its own start, are handed to the library as one timeline
// (StampJoins): every reader of the file, pictures and sound alike, sees each piece's stamps after the piece before.
// The joins are searched for once for all the file's readers (SharedJoins).
//
// Every read is whole: a read that gives fewer bytes than asked (as a network or FUSE mount's may) is asked again for
// the rest, so no packet reaches the library or the join search cut short and its stamps unmoved.
#include "StampJoins.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct AVDictionary;
struct AVFormatContext;

class FFmpegFileInput {
public:
    FFmpegFileInput() = default;
    ~FFmpegFileInput() { close(); }
    FFmpegFileInput(const FFmpegFileInput&) = delete;
    FFmpegFileInput& operator=(const FFmpegFileInput&) = delete;

    enum class Result {
        Opened,
        // `why` says it: "not a regular file", the system's reason, or "out of memory".
        FileRefused,
        // The file opened, the library found nothing it reads there; `why` is the library's reason.
        ContentRefused,
        // The file holds a format that is not read; `why` says what it is ("it is a playlist, not a video").
        FormatRefused,
    };
    // Opens `path` and the demuxer's header (streams not yet probed); on a refusal nothing is held. `stop`,
    // when set, is asked before each read, in the library's own waits and while another reader of the file searches
    // it for joins; true ends them (the open is then refused as the library refuses an open it was stopped in).
    Result open(const std::string& path, std::string& why, AVIOInterruptCB stop = {});
    // open() for another reader of a file whose joins a reader found already (joins()): the file is not searched for
    // them again, which reads tens of megabytes of an MPEG-TS.
    Result openJoined(const std::string& path, std::string& why, AVIOInterruptCB stop,
                      const std::vector<StampJoins::Join>& joins);
    // For tests only: open() with every format the library reads let through to its reader, a playlist too, so
    // that the refusal of what the file names is tried on its own.
    Result openAnyFormatForTests(const std::string& path, std::string& why);
    // Opens the demuxer of `format`, whose I/O context (pb) is the caller's, as open() does: the formats read,
    // and nothing the file names. On a refusal `format` is freed and null (the I/O context stays the caller's)
    // and `why` says why. `name` names the file in the library's messages.
    static Result openDemuxer(AVFormatContext*& format, const std::string& name, std::string& why);
    // The demuxer while open, else null.
    AVFormatContext* format() const { return formatContext; }
    void close();

    // A bound on what may be read from now on (-1: none): past it every read ends the file, so that a walk
    // that measures the file stops there. budgetSpentAt() is where the file stood when the last bound set ran
    // out (-1: it did not); lifting the bound keeps it, for the measure that follows the walk.
    void setReadBudget(int64_t bytes)
    {
        budget = bytes;
        if (bytes >= 0)
            spentAt = -1;
    }
    bool budgetSpent() const { return budget == 0; }
    int64_t budgetSpentAt() const { return spentAt; }
    // The file's size in bytes, -1 when unknown.
    int64_t fileSize() const;
    // Where the file's pieces join and how far their stamps are moved; empty for a file of one piece.
    const std::vector<StampJoins::Join>& joins() const { return pieceJoins; }

    // For tests only: the system's read at a position that every read of the file goes through (null: pread), to
    // give reads that return fewer bytes than asked.
    using ReadAt = ssize_t (*)(int fd, void* into, size_t size, off_t at);
    static void readThroughForTests(ReadAt read);

private:
    Result open(const std::string& path, std::string& why, AVIOInterruptCB stop, bool judgeFormat,
                const std::vector<StampJoins::Join>* joins = nullptr);
    static Result openDemuxer(AVFormatContext*& format, const std::string& name, std::string& why, bool judgeFormat);
    static int readFile(void* opaque, uint8_t* buffer, int size);
    // Reads the file at a position without moving the library's place in it.
    StampJoins::Reader fileReader() const;
    static int64_t seekFile(void* opaque, int64_t offset, int whence);
    static int refuseNestedOpen(AVFormatContext* format, AVIOContext** pb, const char* url, int flags,
                                AVDictionary** options);

    int fd = -1;
    AVIOInterruptCB stop{};
    AVIOContext* io = nullptr;
    AVFormatContext* formatContext = nullptr;
    // Where the library reads next.
    int64_t position = 0;
    int64_t budget = -1;
    int64_t spentAt = -1;
    std::vector<StampJoins::Join> pieceJoins;
};
