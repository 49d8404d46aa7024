#pragma once
// A media file the user chose, handed to the decoding library by the descriptor that was checked, never by its
// path: the library would open the path again, and what it found there (a FIFO put in the file's place between
// the check and the open) could hold its thread in open() for ever. The file is opened by openRegularFile and
// read through an I/O context of our own.
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVIOContext;

class FFmpegFileInput {
public:
    FFmpegFileInput() = default;
    ~FFmpegFileInput() { close(); }
    FFmpegFileInput(const FFmpegFileInput&) = delete;
    FFmpegFileInput& operator=(const FFmpegFileInput&) = delete;

    // Opens `path` and the demuxer's header (streams not yet probed). False with `why` ("not a regular file",
    // the system's reason, or the library's) and nothing held.
    bool open(const std::string& path, std::string& why);
    // The demuxer while open, else null.
    AVFormatContext* format() const { return formatContext; }
    void close();

private:
    static int readFile(void* opaque, uint8_t* buffer, int size);
    static int64_t seekFile(void* opaque, int64_t offset, int whence);

    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* formatContext = nullptr;
};
