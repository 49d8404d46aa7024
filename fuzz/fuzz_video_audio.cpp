// A media file's sound track read whole as the video panel (stereo) and the sound alignment (mono) read it:
// the input is the file itself, handed to the demuxer from memory and opened as the readers open a file (the
// formats they read, nothing the file names). Any of those containers and any codec may come out of the bytes,
// with channels, rate and sample format changing from frame to frame. The reader must return true or false,
// never crash or read past a buffer; the longest track kept is 20 s here, so one input costs at most a few
// megabytes and well under a second.
#include "FuzzSupport.h"

#include "FFmpegAudioExtractor.h"
#include "FFmpegFileInput.h"
#include "FFmpegLog.h"
#include "SampleBlocks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxInput = 256 * 1024;
constexpr int kIoBuffer = 4096;

struct Memory {
    const uint8_t* data;
    size_t size, at = 0;
};

int readMemory(void* opaque, uint8_t* out, int wanted)
{
    auto* m = static_cast<Memory*>(opaque);
    const size_t n = std::min(static_cast<size_t>(wanted), m->size - m->at);
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy(out, m->data + m->at, n);
    m->at += n;
    return static_cast<int>(n);
}

int64_t seekMemory(void* opaque, int64_t offset, int whence)
{
    auto* m = static_cast<Memory*>(opaque);
    if (whence == AVSEEK_SIZE)
        return static_cast<int64_t>(m->size);
    const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? static_cast<int64_t>(m->at)
                         : (whence & ~AVSEEK_FORCE) == SEEK_END ? static_cast<int64_t>(m->size)
                                                                : 0;
    const int64_t to = base + offset;
    if (to < 0 || to > static_cast<int64_t>(m->size))
        return -1;
    m->at = static_cast<size_t>(to);
    return to;
}

// Opens the input's best sound track as the readers do and reads it whole.
void readTrack(Memory& memory, int channels)
{
    AVFormatContext* format = avformat_alloc_context();
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    AVIOContext* io = format && buffer
                          ? avio_alloc_context(buffer, kIoBuffer, 0, &memory, &readMemory, nullptr, &seekMemory)
                          : nullptr;
    if (!io) {
        av_free(buffer);
        avformat_free_context(format);
        return;
    }
    format->pb = io;
    AVCodecContext* codec = nullptr;
    const AVCodec* decoder = nullptr;
    int stream = -1;
    // A refused open frees the context; the I/O context stays ours.
    std::string refused;
    if (FFmpegFileInput::openDemuxer(format, "", refused) == FFmpegFileInput::Result::Opened &&
        avformat_find_stream_info(format, nullptr) >= 0 &&
        (stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0)) >= 0 && decoder &&
        (codec = avcodec_alloc_context3(decoder)) != nullptr &&
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
        FFmpegAudioExtractor::Limits limits;
        limits.channels = channels;
        limits.maxSeconds = 20.0;
        SampleBlocks samples;
        const bool read = FFmpegAudioExtractor::decodeTrack(format, codec, stream, limits, samples);
        if (samples.size() > static_cast<size_t>(limits.maxSeconds * limits.sampleRate) * channels ||
            samples.size() % static_cast<size_t>(channels) != 0 || (!read && !samples.empty()))
            std::abort(); // more than the bound, half a sample frame, or a failed read that kept samples
    }
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > kMaxInput)
        return 0;
    FFmpegLog::install();
    Memory memory{data, size};
    // The playback's stereo and the alignment's mono, by the input's length, so each input is read once.
    readTrack(memory, size % 2 == 0 ? 2 : 1);
    return 0;
}
