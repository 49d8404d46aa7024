/*
 * Feeds FFmpeg's demuxer from a file descriptor through read and seek callbacks, so that reading
 * can be stopped on request or cut off after a set number of bytes. open() sets up the descriptor,
 * the I/O context and the format context, and close() releases whatever part of them exists. Both
 * callbacks work on the descriptor's own offset, and they hold this object's address, so it must
 * stay in place while open.
 */
#include "FFmpegFileInput.h"

#include "RegularFile.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kIoBufferSize = 64 * 1024;

} // namespace

FFmpegFileInput::Result FFmpegFileInput::open(const std::string& path, std::string& why, AVIOInterruptCB stopAsked)
{
    close();
    why.clear();
    fd = openRegularFile(path, &why);
    if (fd < 0) {
        if (why.empty())
            why = std::strerror(errno);
        return Result::FileRefused;
    }
    stop = stopAsked;
    formatContext = avformat_alloc_context();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, this, &readFile, nullptr, &seekFile) : nullptr;
    // Without an I/O context nothing else owns the buffer.
    if (!io)
        av_free(buffer);
    if (!formatContext || !io) {
        why = "out of memory";
        close();
        return Result::FileRefused;
    }
    formatContext->pb = io;
    formatContext->interrupt_callback = stop;
    // On failure the library frees the context (not `io`, which is ours); the path only names the file in
    // its messages.
    const int rc = avformat_open_input(&formatContext, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        why = text;
        close();
        return Result::ContentRefused;
    }
    return Result::Opened;
}

void FFmpegFileInput::close()
{
    // The demuxer goes first, since it still points at `io`.
    avformat_close_input(&formatContext);
    if (io) {
        // Freed through `io`, because the library may have replaced the buffer allocated in
        // open().
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    budget = spentAt = -1;
}

int64_t FFmpegFileInput::fileSize() const
{
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

int FFmpegFileInput::readFile(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FFmpegFileInput*>(opaque);
    if (self->stop.callback && self->stop.callback(self->stop.opaque))
        return AVERROR_EXIT;
    // A negative budget means no limit. With 100000 bytes left, two full reads of 65536 get 65536
    // and 34464 bytes; the next one records the offset and reports the end of the file.
    if (self->budget == 0) {
        if (self->spentAt < 0)
            self->spentAt = ::lseek(self->fd, 0, SEEK_CUR);
        return AVERROR_EOF;
    }
    if (self->budget > 0)
        size = static_cast<int>(std::min<int64_t>(size, self->budget));
    for (;;) {
        const ssize_t n = ::read(self->fd, buffer, static_cast<size_t>(size));
        if (n > 0) {
            if (self->budget > 0)
                self->budget -= n;
            return static_cast<int>(n);
        }
        if (n == 0)
            return AVERROR_EOF;
        // A read broken off by a signal is tried again.
        if (errno != EINTR)
            return AVERROR(errno);
    }
}

int64_t FFmpegFileInput::seekFile(void* opaque, int64_t offset, int whence)
{
    const int fd = static_cast<FFmpegFileInput*>(opaque)->fd;
    // A question about the size, which must not move the offset.
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
    }
    // lseek would reject the library's extra flag bit.
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}
