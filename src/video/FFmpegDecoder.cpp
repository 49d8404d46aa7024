#include "FFmpegDecoder.h"

#include "FFmpegLog.h"
#include "FileClock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// What may be read after a measuring walk that reached its bound, to the end of the pictures it passed (at
// most an eighth of the bound).
constexpr int64_t kTailBytes = 16 << 20;
constexpr int64_t kMaxPixels = int64_t(FFmpegDecoder::kMaxPictureSide) * FFmpegDecoder::kMaxPictureSide;
// The most a search for a key picture reads, over all its steps. Going back twice as far each time, it reads up to
// about four times the group it lands in: 112 MB for a group of 30 s at 30 Mbit/s. Bounded by bytes, not pictures,
// so that groups of thousands of tiny pictures are searched whole.
constexpr int64_t kKeySearchBytes = int64_t(512) << 20;

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

double rateOf(AVRational r)
{
    if (r.num <= 0 || r.den <= 0)
        return 0.0;
    const double v = static_cast<double>(r.num) / r.den;
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

} // namespace

FFmpegDecoder::FFmpegDecoder()
    : avFrame(av_frame_alloc()), packet(av_packet_alloc()), pending(av_packet_alloc()), received(av_frame_alloc())
{
    for (AVFrame*& picture : ahead)
        picture = av_frame_alloc();
    FFmpegLog::install();
}

FFmpegDecoder::~FFmpegDecoder()
{
    close();
    av_frame_free(&avFrame);
    av_frame_free(&received);
    for (AVFrame*& picture : ahead)
        av_frame_free(&picture);
    av_packet_free(&packet);
    av_packet_free(&pending);
}

bool FFmpegDecoder::fail(const std::string& why)
{
    error = why;
    return false;
}

bool FFmpegDecoder::open(const std::string& path)
{
    close();
    filePath = path;
    error.clear();
    if (!openStreams(path) || !readTheClock(ClockRead::ZeroAndSize))
        return false;
    const double measured = measureLength();
    // A reader that went to the end and cannot come back starts again from the file.
    if (!rewind()) {
        PictureWalk walked = std::move(walk);
        const int64_t counted = countedPictures.load();
        const int64_t zero = zeroStamp, decoding = firstDecoding;
        close();
        if (!openStreams(path) || !readTheClock(ClockRead::SizeOnly))
            return false;
        walk = std::move(walked);
        countedPictures.store(counted);
        zeroStamp = zero;
        firstDecoding = decoding;
    }
    if (interrupted.load())
        return fail("interrupted");
    pictureLength.store(std::min(kMaxLength, measured > 0.0 ? measured : declaredLength()));
    draining = false;
    // The pictures past the walk's bound are counted while the video is used.
    if (walk.countedTimes && !walk.walkedWhole)
        startCounting(walk.keyFrames.empty() ? KeyFrame{0, 0} : walk.keyFrames.back());
    return true;
}

bool FFmpegDecoder::openStreams(const std::string& path)
{
    std::string refused;
    switch (input.open(path, refused, AVIOInterruptCB{&interruptRequested, this})) {
    case FFmpegFileInput::Result::Opened: break;
    case FFmpegFileInput::Result::FileRefused:
    case FFmpegFileInput::Result::FormatRefused: return fail(refused);
    case FFmpegFileInput::Result::ContentRefused: return fail("not a video that can be read (" + refused + ")");
    }
    formatContext = input.format();
    // Finding the streams' parameters decodes a few pictures: a decoder told the largest picture refuses a
    // huge one there, before it takes the memory. The size the headers declare is kept, since a refused
    // decode may leave the stream without one.
    std::vector<std::pair<int, int>> declaredSizes;
    for (unsigned i = 0; i < formatContext->nb_streams; ++i)
        declaredSizes.emplace_back(formatContext->streams[i]->codecpar->width,
                                   formatContext->streams[i]->codecpar->height);
    std::vector<AVDictionary*> options(formatContext->nb_streams, nullptr);
    for (AVDictionary*& o : options)
        av_dict_set_int(&o, "max_pixels", kMaxPixels, 0);
    const int rc = avformat_find_stream_info(formatContext, options.data());
    for (AVDictionary*& o : options)
        av_dict_free(&o);
    if (rc < 0)
        return fail("its streams cannot be read (" + errorText(rc) + ")");
    videoStreamIndex = FileClock::pictureStream(formatContext);
    if (videoStreamIndex < 0)
        return fail("no picture stream");
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const size_t declared = static_cast<size_t>(videoStreamIndex);
    const int width =
        std::max(stream->codecpar->width, declared < declaredSizes.size() ? declaredSizes[declared].first : 0);
    const int height =
        std::max(stream->codecpar->height, declared < declaredSizes.size() ? declaredSizes[declared].second : 0);
    if (width > kMaxPictureSide || height > kMaxPictureSide)
        return fail("pictures of " + std::to_string(width) + " x " + std::to_string(height) + ", more than " +
                    std::to_string(kMaxPictureSide) + " on a side");
    codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return fail(std::string("no decoder for its pictures (") + avcodec_get_name(stream->codecpar->codec_id) + ")");
    codecContext = avcodec_alloc_context3(codec);
    if (!codecContext)
        return fail("out of memory");
    if (avcodec_parameters_to_context(codecContext, stream->codecpar) < 0)
        return fail("its picture decoder cannot be set up");
    // A later picture larger than the headers said is refused too.
    codecContext->max_pixels = kMaxPixels;
    if (avcodec_open2(codecContext, codec, nullptr) < 0)
        return fail("its picture decoder cannot be opened");
    outWidth = codecContext->width;
    outHeight = codecContext->height;
    return true;
}

double FFmpegDecoder::declaredLength() const
{
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (formatContext->duration != AV_NOPTS_VALUE && formatContext->duration > 0)
        return static_cast<double>(formatContext->duration) / AV_TIME_BASE;
    return 0.0;
}

double FFmpegDecoder::measureLength()
{
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const double unit = av_q2d(stream->time_base);
    if (!(unit > 0.0))
        return -1.0;
    input.setReadBudget(measureBytes);
    double length = -1.0;
    int64_t stoppedAt = -1;
    if (stream->start_time == AV_NOPTS_VALUE) {
        // No packet read so far carried a time: a raw stream, whose pictures are counted.
        input.setReadBudget(countingBytes());
        length = lengthByCounting();
    } else {
        const int64_t start = zeroStamp;
        const double declared = declaredLength();
        // Any declared length, however absurd, stays a valid time stamp.
        if (declared > 0.0)
            length = lengthFromKeyFrameBefore(start + static_cast<int64_t>(std::min(declared / unit, 1e15)));
        // Nothing declared, or no way to seek to it: the last key frame of the whole file. Where the file has
        // no index (a recording cut short or written as a live stream) the library finds it by walking.
        if (length < 0.0 && !interrupted.load()) {
            input.setReadBudget(measureBytes);
            length = lengthFromKeyFrameBefore(start + static_cast<int64_t>(1e15));
        }
        stoppedAt = input.budgetSpentAt();
    }
    input.setReadBudget(-1);
    if (interrupted.load() || length <= 0.0)
        return -1.0;
    return scaledToTheWholeFile(length, stoppedAt);
}

double FFmpegDecoder::lengthFromKeyFrameBefore(int64_t target)
{
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const double unit = av_q2d(stream->time_base);
    const int64_t second = unit > 0.0 ? std::max<int64_t>(1, static_cast<int64_t>(std::ceil(1.0 / unit))) : 1;
    const int64_t start = zeroStamp;
    const double fps = getFPS();
    const int64_t period = fps > 0.0 ? std::llround(1.0 / (fps * unit)) : 0;
    // A stream without durations of its own (MPEG-TS: the demuxer guesses half a picture's from the decoder's
    // tick) ends a period after its last picture, as the same pictures do in MP4.
    const bool guessedDurations = formatContext->iformat && (formatContext->iformat->flags & AVFMT_TS_DISCONT);
    // A file without an index (MPEG-TS) is sought by its stamps and may land after the last key picture, past the
    // picture shown last (decoded a few packets before the end): where it lands on another picture, the seek is
    // made again a second further back, which holds the reordered pictures.
    for (int64_t back = 0;; back = second) {
        if (av_seek_frame(formatContext, videoStreamIndex, target - back, AVSEEK_FLAG_BACKWARD) < 0)
            return -1.0;
        // A walk that spent the budget stopped at a key frame before where it ran out: the pictures from there
        // to that place are read with a little more.
        if (input.budgetSpent())
            input.setReadBudget(std::max<int64_t>(1, std::min(kTailBytes, measureBytes / 8)));
        int64_t end = AV_NOPTS_VALUE;
        bool first = true, fromKey = false;
        while (av_read_frame(formatContext, packet) >= 0) {
            if (packet->stream_index == videoStreamIndex) {
                if (first)
                    fromKey = (packet->flags & AV_PKT_FLAG_KEY) != 0;
                first = false;
                const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                const int64_t lasts = packet->duration > 0 && !guessedDurations ? packet->duration : period;
                if (at != AV_NOPTS_VALUE)
                    end = std::max(end, at + (lasts > 0 ? lasts : packet->duration));
            }
            av_packet_unref(packet);
        }
        const bool again = !fromKey && !first && back == 0 && target - second > start && !interrupted.load();
        if (again)
            continue;
        if (end == AV_NOPTS_VALUE || end <= start)
            return -1.0;
        return static_cast<double>(end - start) * unit;
    }
}

double FFmpegDecoder::lengthByCounting()
{
    const double fps = getFPS();
    if (!(fps > 0.0))
        return -1.0;
    // The packets that finding the streams read are handed out first, so this counts from the first one.
    walk = {};
    const Counted counted = countPictures(0, INT64_MAX);
    if (counted.next == 0)
        return -1.0;
    walk.countedTimes = true;
    walk.walkedWhole = !counted.bounded;
    countedPictures.store(counted.next);
    // Not scaled by the file's size: pictures of another size later on (a dull start, a busy end) made that
    // twice the pictures' own length. What is past the bound is counted after the open.
    return static_cast<double>(counted.next) / fps;
}

FFmpegDecoder::Counted FFmpegDecoder::countPictures(int64_t from, int64_t until)
{
    const int64_t last = std::min(until, from + std::max<int64_t>(1, measurePictures) - 1);
    Counted counted;
    counted.next = walkPictures(formatContext, packet, from, [last](int64_t next) { return next <= last; });
    counted.bounded = input.budgetSpentAt() >= 0 || (counted.next > last && last < until);
    return counted;
}

int64_t FFmpegDecoder::walkPictures(AVFormatContext* format, AVPacket* packet, int64_t from,
                                    const std::function<bool(int64_t)>& goOn,
                                    const std::function<void(int64_t)>& counted)
{
    int64_t picture = from;
    while (goOn(picture) && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == videoStreamIndex) {
            if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0)
                noteKeyFrame(picture, packet->pos);
            ++picture;
            if (counted)
                counted(picture);
        }
        av_packet_unref(packet);
    }
    return picture;
}

void FFmpegDecoder::noteKeyFrame(int64_t picture, int64_t position)
{
    std::lock_guard<std::mutex> lock(walkMutex);
    if (!walk.keyFrames.empty() && picture - walk.keyFrames.back().picture < walk.keySpacing)
        return;
    if (walk.keyFrames.size() == kMaxKeyFrames) {
        // Every other one goes, and from now on they are kept twice as far apart.
        size_t kept = 0;
        for (size_t i = 0; i < walk.keyFrames.size(); i += 2)
            walk.keyFrames[kept++] = walk.keyFrames[i];
        walk.keyFrames.resize(kept);
        walk.keySpacing *= 2;
    }
    walk.keyFrames.push_back({picture, position});
}

void FFmpegDecoder::startCounting(const KeyFrame& from)
{
    countingRate = getFPS();
    stopCount.store(false);
    counting.store(true);
    counter = std::thread(&FFmpegDecoder::countOn, this, from);
}

int FFmpegDecoder::countStopRequested(void* opaque)
{
    return static_cast<FFmpegDecoder*>(opaque)->stopCount.load() ? 1 : 0;
}

void FFmpegDecoder::countOn(KeyFrame from)
{
    // Its own reader of the file, so the decode thread reads on meanwhile; the index and the length are
    // shared. The reader's parser starts at a key frame, where it finds what it needs to tell the next ones.
    FFmpegFileInput reader;
    std::string refused;
    AVPacket* read = av_packet_alloc();
    bool whole = false;
    if (read &&
        reader.open(filePath, refused, AVIOInterruptCB{&countStopRequested, this}) == FFmpegFileInput::Result::Opened &&
        videoStreamIndex < static_cast<int>(reader.format()->nb_streams) &&
        av_seek_frame(reader.format(), videoStreamIndex, from.position, AVSEEK_FLAG_BYTE) >= 0) {
        // The length stops at a day (kMaxLength), and so does the count; the pictures past it are still read.
        const auto dayOfPictures = static_cast<int64_t>(std::ceil(kMaxLength * countingRate));
        walkPictures(
            reader.format(), read, from.picture,
            [&](int64_t next) { return !stopCount.load() && next < dayOfPictures; },
            [this](int64_t picture) {
                // Seeks that wait are woken now and then; the length follows every picture.
                if (picture > countedPictures.load()) {
                    countedPictures.store(picture);
                    pictureLength.store(std::min(kMaxLength, static_cast<double>(picture) / countingRate));
                    if (picture % 256 == 0) {
                        std::lock_guard<std::mutex> lock(walkMutex);
                        countedMore.notify_all();
                    }
                }
            });
        // The end of the file, a day of pictures or a read error: nothing more is counted.
        whole = !stopCount.load();
    }
    av_packet_free(&read);
    {
        std::lock_guard<std::mutex> lock(walkMutex);
        if (whole)
            walk.walkedWhole = true;
        counting.store(false);
    }
    countedMore.notify_all();
}

void FFmpegDecoder::stopCounting()
{
    if (counter.joinable()) {
        stopCount.store(true);
        {
            std::lock_guard<std::mutex> lock(walkMutex);
            countedMore.notify_all();
        }
        counter.join();
    }
    stopCount.store(false);
    counting.store(false);
}

void FFmpegDecoder::waitForTheCount()
{
    std::unique_lock<std::mutex> lock(walkMutex);
    countedMore.wait(lock, [this] { return !counting.load(); });
}

void FFmpegDecoder::interrupt(bool on)
{
    interrupted.store(on);
    // A seek waiting for the count gives up too.
    std::lock_guard<std::mutex> lock(walkMutex);
    countedMore.notify_all();
}

double FFmpegDecoder::scaledToTheWholeFile(double seconds, int64_t stoppedAt) const
{
    const int64_t size = input.fileSize();
    if (stoppedAt <= 0 || size <= stoppedAt)
        return seconds;
    return seconds * static_cast<double>(size) / static_cast<double>(stoppedAt);
}

bool FFmpegDecoder::rewind()
{
    if (walk.countedTimes) {
        nextPicture = 0;
        return av_seek_frame(formatContext, videoStreamIndex, 0, AVSEEK_FLAG_BYTE) >= 0;
    }
    // Pictures the probe did not reach lie past a long lead of sound, where a seek by their stamps lands after
    // them (MPEG-TS): they are read again from the start of the file, as the open's read found them. So is any
    // MPEG-TS: its seek goes by decoding stamps, which lie a reordering's pictures before the first picture's, and
    // pictures seconds apart (a time-lapse start) put them further back than a search for a key picture looks.
    if (sizedByTheClock || (formatContext->iformat->flags & AVFMT_TS_DISCONT))
        return av_seek_frame(formatContext, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    return seekToKeyPicture(zeroStamp);
}

bool FFmpegDecoder::seekToKeyPicture(int64_t target)
{
    const double unit = av_q2d(formatContext->streams[videoStreamIndex]->time_base);
    const int64_t second = unit > 0.0 ? std::max<int64_t>(1, static_cast<int64_t>(std::ceil(1.0 / unit))) : 1;
    // The last step seeks to a second before the first picture and its decoding stamp (and before the target), which
    // lands on the start of the file: its decoding stamps start there, seconds before the first picture where
    // pictures seconds apart are reordered. A seek to a time between that and the first picture may land
    // after the first key picture, like any other.
    const int64_t earliest =
        std::min({target, zeroStamp, firstDecoding != AV_NOPTS_VALUE ? firstDecoding : zeroStamp}) - second;
    int64_t bytesLeft = kKeySearchBytes;
    for (int64_t back = 0;; back = back ? 2 * back : second) {
        const int64_t from = std::max(target - back, earliest);
        const bool fromTheStart = from == earliest;
        switch (findKeyPicture(from, target, fromTheStart, bytesLeft)) {
        case KeySearch::AtOrBefore: return true;
        case KeySearch::Failed: return false;
        case KeySearch::GaveUp:
            // The decoder makes what it can of the pictures from there on.
            av_packet_unref(pending);
            return av_seek_frame(formatContext, videoStreamIndex, target, AVSEEK_FLAG_BACKWARD) >= 0;
        case KeySearch::After:
            // Not one key picture in the whole file: it is decoded from its start.
            if (fromTheStart)
                return av_seek_frame(formatContext, videoStreamIndex, from, AVSEEK_FLAG_BACKWARD) >= 0;
            break;
        }
    }
}

FFmpegDecoder::KeySearch FFmpegDecoder::findKeyPicture(int64_t from, int64_t target, bool fromTheStart,
                                                       int64_t& bytesLeft)
{
    av_packet_unref(pending);
    if (av_seek_frame(formatContext, videoStreamIndex, from, AVSEEK_FLAG_BACKWARD) < 0)
        return KeySearch::Failed;
    // The packets before the first key picture cannot be decoded from here.
    for (;;) {
        if (av_read_frame(formatContext, pending) < 0)
            return KeySearch::After; // the seek landed in the last group, after its key picture
        bytesLeft -= pending->size;
        if (pending->stream_index == videoStreamIndex) {
            if (pending->flags & AV_PKT_FLAG_KEY) {
                const int64_t at = pending->pts != AV_NOPTS_VALUE ? pending->pts : pending->dts;
                if (at == AV_NOPTS_VALUE || at <= target || fromTheStart)
                    return KeySearch::AtOrBefore;
                av_packet_unref(pending);
                return KeySearch::After;
            }
            // Decoding stamps only grow: a key picture met after the target's is after the target.
            if (!fromTheStart && pending->dts != AV_NOPTS_VALUE && pending->dts > target) {
                av_packet_unref(pending);
                return KeySearch::After;
            }
        }
        av_packet_unref(pending);
        if (bytesLeft <= 0)
            return KeySearch::GaveUp;
    }
}

int FFmpegDecoder::interruptRequested(void* opaque)
{
    return static_cast<FFmpegDecoder*>(opaque)->interrupted.load() ? 1 : 0;
}

bool FFmpegDecoder::receivePicture(AVFrame* into)
{
    // One packet may give no picture yet (reordering) or several; asking the decoder first means no picture
    // it already holds is lost, and the flush at the end hands out the last ones. The picture is received
    // aside, so after the end avFrame still holds the last one.
    for (;;) {
        const int got = avcodec_receive_frame(codecContext, received);
        if (got == 0) {
            av_frame_unref(into);
            av_frame_move_ref(into, received);
            return true;
        }
        if (got != AVERROR(EAGAIN))
            return false; // end of the flushed stream, or a decoder error
        if (draining)
            return false;
        for (;;) {
            // The key picture a seek found is the first packet read after it.
            if (pending->data || pending->side_data_elems > 0)
                av_packet_move_ref(packet, pending);
            else if (av_read_frame(formatContext, packet) < 0) {
                draining = true;
                avcodec_send_packet(codecContext, nullptr);
                break;
            }
            if (packet->stream_index != videoStreamIndex) {
                av_packet_unref(packet);
                continue;
            }
            // A packet the decoder refuses loses its picture only; the next one is read.
            const int sent = avcodec_send_packet(codecContext, packet);
            av_packet_unref(packet);
            if (sent == 0 || sent == AVERROR(EAGAIN))
                break;
        }
    }
}

bool FFmpegDecoder::seek(double seconds)
{
    if (!formatContext || videoStreamIndex < 0)
        return false;
    if (walk.countedTimes) {
        // To the last key frame the walk met at or before the picture shown at `seconds`. Past the part
        // walked at the open, the walk first goes on from its last key frame to that picture.
        const auto picture = static_cast<int64_t>(std::floor(std::max(0.0, seconds) * getFPS() + 1e-6));
        // The background count indexes the key frames before that picture soon: the seek waits for it (a
        // close, an interrupt or the count's end end the wait).
        bool walkOn = false;
        KeyFrame last{0, 0};
        {
            std::unique_lock<std::mutex> lock(walkMutex);
            countedMore.wait(lock, [&] {
                return walk.walkedWhole || !counting.load() || countedPictures.load() > picture || interrupted.load();
            });
            walkOn = !walk.walkedWhole && !counting.load() && !walk.keyFrames.empty() &&
                     picture > walk.keyFrames.back().picture;
            if (walkOn)
                last = walk.keyFrames.back();
        }
        // No count went on (it could not read the file, or was stopped): the seek walks on itself from the last
        // key frame met, with the open's bound, so that a stop waits for no more than that; a seek far past
        // it lands on the last key frame it met, and the caller decodes on from there.
        if (walkOn) {
            if (av_seek_frame(formatContext, videoStreamIndex, last.position, AVSEEK_FLAG_BYTE) < 0)
                return false;
            input.setReadBudget(countingBytes());
            const Counted counted = countPictures(last.picture, picture);
            if (counted.next <= picture && !counted.bounded) {
                std::lock_guard<std::mutex> lock(walkMutex);
                walk.walkedWhole = true;
            }
            input.setReadBudget(-1);
        }
        KeyFrame from{0, 0};
        {
            std::lock_guard<std::mutex> lock(walkMutex);
            auto after = std::upper_bound(walk.keyFrames.begin(), walk.keyFrames.end(), picture,
                                          [](int64_t p, const KeyFrame& k) { return p < k.picture; });
            if (after != walk.keyFrames.begin())
                from = *std::prev(after);
        }
        if (av_seek_frame(formatContext, videoStreamIndex, from.position, AVSEEK_FLAG_BYTE) < 0)
            return false;
        nextPicture = from.picture;
    } else {
        const AVRational tb = formatContext->streams[videoStreamIndex]->time_base;
        const double steps = std::clamp(seconds / av_q2d(tb), -1e15, 1e15);
        if (!seekToKeyPicture(zeroStamp + static_cast<int64_t>(steps)))
            return false;
    }
    if (codecContext)
        avcodec_flush_buffers(codecContext);
    av_frame_unref(avFrame);
    for (AVFrame* picture : ahead)
        av_frame_unref(picture);
    aheadCount = 0;
    placedNext = PicturePlacement::kNone;
    draining = false;
    return true;
}

void FFmpegDecoder::close()
{
    // First, while the file and the index it writes are still there.
    stopCounting();
    if (avFrame)
        av_frame_unref(avFrame);
    for (AVFrame* picture : ahead)
        if (picture)
            av_frame_unref(picture);
    aheadCount = 0;
    placedNext = PicturePlacement::kNone;
    av_packet_unref(pending);
    sws_freeContext(swsContext);
    swsContext = nullptr;
    swsSourceWidth = swsSourceHeight = 0;
    swsSourceFormat = -1;
    avcodec_free_context(&codecContext);
    codec = nullptr;
    formatContext = nullptr;
    input.close();
    pictureLength.store(0.0);
    countedPictures.store(0);
    zeroStamp = 0;
    firstDecoding = AV_NOPTS_VALUE;
    sizedByTheClock = false;
    walk = {};
    nextPicture = 0;
    videoStreamIndex = -1;
    outWidth = outHeight = 0;
    draining = false;
}

double FFmpegDecoder::getFPS() const
{
    if (!formatContext || videoStreamIndex < 0)
        return 0.0;
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    const double average = rateOf(stream->avg_frame_rate);
    return average > 0.0 ? average : rateOf(stream->r_frame_rate);
}

int FFmpegDecoder::getWidth() const { return codecContext ? codecContext->width : 0; }

int FFmpegDecoder::getHeight() const { return codecContext ? codecContext->height : 0; }

int64_t FFmpegDecoder::getFrameCount() const
{
    if (!formatContext || videoStreamIndex < 0)
        return 0;
    const AVStream* stream = formatContext->streams[videoStreamIndex];
    if (stream->nb_frames > 0)
        return stream->nb_frames;
    const double fps = getFPS();
    if (pictureLength > 0.0 && fps > 0.0)
        return std::llround(pictureLength * fps);
    return 0;
}
