#include "FFmpegFileInput.h"

#include "RegularFile.h"
#include "SharedJoins.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kIoBufferSize = 64 * 1024;

// What cameras and sound recorders write, by the library's names of its readers (one reader may have several
// names): MP4/MOV, Matroska/WebM, AVI, MPEG-TS and MPEG-PS, raw H.264/H.265 and YUV, and the sound formats.
constexpr const char* kReadFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,h264,hevc,yuv4mpegpipe,mp3,wav,flac,aac,ogg";
// Formats that are lists of other files and addresses.
constexpr const char* kPlaylists = "hls,dash,concat,imf,webm_dash_manifest";

bool named(const AVInputFormat* format, const char* names) { return av_match_list(format->name, names, ',') > 0; }

// Why a format is not read, in words for the user; empty when it is read.
std::string refusalOf(const AVInputFormat* format)
{
    if (named(format, kReadFormats))
        return {};
    if (named(format, kPlaylists))
        return "it is a playlist, not a video";
    const std::string name = format->name;
    if (name.rfind("image2", 0) == 0 || name.ends_with("_pipe"))
        return "it is a picture, not a video";
    return std::string("it is ") + (format->long_name ? format->long_name : format->name) +
           ", not a video or sound that a camera or recorder writes";
}

std::atomic<FFmpegFileInput::ReadAt> g_readAt{nullptr};

// `size` bytes of the file at `at`, fewer only at its end; -1 on an error (errno says which).
int64_t readWhole(int fd, uint8_t* into, int64_t size, int64_t at)
{
    const FFmpegFileInput::ReadAt readAt = g_readAt.load();
    int64_t got = 0;
    while (got < size) {
        const auto left = static_cast<size_t>(size - got);
        const auto from = static_cast<off_t>(at + got);
        const ssize_t n = readAt ? readAt(fd, into + got, left, from) : ::pread(fd, into + got, left, from);
        if (n > 0)
            got += n;
        else if (n == 0)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return got;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

FFmpegFileInput::Result FFmpegFileInput::open(const std::string& path, std::string& why, AVIOInterruptCB stopAsked)
{
    return open(path, why, stopAsked, true);
}

FFmpegFileInput::Result FFmpegFileInput::openJoined(const std::string& path, std::string& why,
                                                    AVIOInterruptCB stopAsked,
                                                    const std::vector<StampJoins::Join>& joins)
{
    return open(path, why, stopAsked, true, &joins);
}

FFmpegFileInput::Result FFmpegFileInput::openAnyFormatForTests(const std::string& path, std::string& why)
{
    return open(path, why, {}, false);
}

FFmpegFileInput::Result FFmpegFileInput::open(const std::string& path, std::string& why, AVIOInterruptCB stopAsked,
                                              bool judgeFormat, const std::vector<StampJoins::Join>* joins)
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
    position = 0;
    if (joins) {
        // Another reader of the file found them already.
        pieceJoins = *joins;
    } else {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            why = std::strerror(errno);
            close();
            return Result::FileRefused;
        }
        const auto stopped = [this] { return stop.callback && stop.callback(stop.opaque); };
        const std::optional<std::vector<StampJoins::Join>> found =
            SharedJoins::program().joinsOf(SharedJoins::identityOf(info), fileReader(), stopped);
        if (!found) {
            // Opened without its joins, the file would play with every later piece's stamps on the first's.
            why = errorText(AVERROR_EXIT);
            close();
            return Result::ContentRefused;
        }
        // A file that cannot be read whole for its joins is read as one piece, as the library reads it.
        pieceJoins = *found;
    }
    formatContext = avformat_alloc_context();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, this, &readFile, nullptr, &seekFile) : nullptr;
    if (!io)
        av_free(buffer);
    if (!formatContext || !io) {
        why = "out of memory";
        close();
        return Result::FileRefused;
    }
    formatContext->pb = io;
    formatContext->interrupt_callback = stop;
    const Result result = openDemuxer(formatContext, path, why, judgeFormat);
    if (result != Result::Opened)
        close();
    return result;
}

FFmpegFileInput::Result FFmpegFileInput::openDemuxer(AVFormatContext*& format, const std::string& name,
                                                     std::string& why)
{
    return openDemuxer(format, name, why, true);
}

FFmpegFileInput::Result FFmpegFileInput::openDemuxer(AVFormatContext*& format, const std::string& name,
                                                     std::string& why, bool judgeFormat)
{
    // The library closes no I/O context of ours, also when the open ends before its own open.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Whatever a reader of an accepted format asks to open besides the file is refused: through the library's
    // open call, and by a list of allowed protocols that names none, which the library hands on to the inputs
    // it makes inside this one.
    format->io_open = &refuseNestedOpen;
    format->protocol_whitelist = av_strdup("");
    if (!format->protocol_whitelist) {
        why = "out of memory";
        avformat_close_input(&format);
        return Result::FileRefused;
    }
    // The format is judged before its reader sees more than the probe: a playlist's reader opens its entries
    // while it reads the header. The name only names the file in the library's messages and gives its
    // extension as a hint.
    const AVInputFormat* reader = nullptr;
    int rc = av_probe_input_buffer2(format->pb, &reader, name.c_str(), nullptr, 0, 0);
    if (rc >= 0 && !reader)
        rc = AVERROR_INVALIDDATA;
    if (rc >= 0) {
        why = judgeFormat ? refusalOf(reader) : std::string();
        if (!why.empty()) {
            avformat_close_input(&format);
            return Result::FormatRefused;
        }
        // On failure the library frees the context (not the I/O context).
        rc = avformat_open_input(&format, name.c_str(), reader, nullptr);
    }
    if (rc < 0) {
        why = errorText(rc);
        avformat_close_input(&format);
        return Result::ContentRefused;
    }
    return Result::Opened;
}

void FFmpegFileInput::close()
{
    avformat_close_input(&formatContext);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    budget = spentAt = -1;
    position = 0;
    pieceJoins.clear();
}

void FFmpegFileInput::readThroughForTests(ReadAt read) { g_readAt.store(read); }

StampJoins::Reader FFmpegFileInput::fileReader() const
{
    return [fd = fd](int64_t at, uint8_t* into, int64_t size) { return readWhole(fd, into, size, at); };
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
    if (self->budget == 0) {
        if (self->spentAt < 0)
            self->spentAt = self->position;
        return AVERROR_EOF;
    }
    if (self->budget > 0)
        size = static_cast<int>(std::min<int64_t>(size, self->budget));
    const int64_t at = self->position;
    const int64_t n = readWhole(self->fd, buffer, size, at);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    self->position += n;
    if (self->budget > 0)
        self->budget -= n;
    if (!self->pieceJoins.empty())
        StampJoins::apply(self->pieceJoins, at, buffer, n, self->fileReader());
    return static_cast<int>(n);
}

int FFmpegFileInput::refuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    // A reference to another file in an MP4, say, stays closed.
    return AVERROR(EPERM);
}

int64_t FFmpegFileInput::seekFile(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FFmpegFileInput*>(opaque);
    struct stat info {};
    if ((whence & AVSEEK_SIZE) || (whence & ~AVSEEK_FORCE) == SEEK_END) {
        if (::fstat(self->fd, &info) != 0)
            return AVERROR(errno);
        if (whence & AVSEEK_SIZE)
            return static_cast<int64_t>(info.st_size);
    }
    int64_t to = -1;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = self->position + offset; break;
    case SEEK_END: to = static_cast<int64_t>(info.st_size) + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    self->position = to;
    return to;
}
