#include "FFmpegDecoder.h"

#include "FFmpegLog.h"
#include "FileClock.h"
#include "RecoveryPoint.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr int64_t kMaxPixels = int64_t(FFmpegDecoder::kMaxPictureSide) * FFmpegDecoder::kMaxPictureSide;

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

// A picture of an open group of a raw H.265 stream that is coded after its key picture but shown before it, and
// refers to the group before (RASL): a decode that starts at that key picture passes it over. Told by the type of
// the packet's first coded slice, after the start codes of its parameter sets and messages.
bool leadsFromTheGroupBefore(AVCodecID codec, const AVPacket* packet)
{
    if (codec != AV_CODEC_ID_HEVC || !packet->data)
        return false;
    const uint8_t* d = packet->data;
    for (int i = 0; i + 3 < packet->size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1)
            continue;
        const int type = (d[i + 3] >> 1) & 0x3F;
        if (type < 32)
            return type == 8 || type == 9; // RASL_N, RASL_R
        i += 2;
    }
    return false;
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
    const double line = learnThePieces();
    // A reader that went to the end and cannot come back starts again from the file, as does a file whose first key
    // picture has no stamp (a seek passes over it).
    if ((unstampedStart || !rewind()) && !openAtTheStart())
        return false;
    if (interrupted.load())
        return fail("interrupted");
    pictureLength.store(std::min(kMaxLength, line > 0.0 ? line : measured > 0.0 ? measured : declaredLength()));
    draining = false;
    // The pictures past the walk's bound are counted while the video is used.
    if (walk.countedTimes && !walk.walkedWhole)
        startCounting(walk.keyFrames.empty() ? KeyFrame{0, 0} : walk.keyFrames.back());
    return true;
}

bool FFmpegDecoder::openAtTheStart()
{
    PictureWalk walked = std::move(walk);
    const int64_t counted = countedPictures.load();
    const int64_t zero = zeroStamp, until = unstampedUntil;
    const bool unstamped = unstampedStart;
    const double length = pictureLength.load();
    const std::string path = filePath;
    std::vector<ClockPieces::Cluster> learnt = std::move(clusters);
    std::vector<Piece> pieced = std::move(pieces);
    close();
    clusters = std::move(learnt);
    pieces = std::move(pieced);
    filePath = path;
    if (!openStreams(path) || !readTheClock(ClockRead::SizeOnly))
        return false;
    walk = std::move(walked);
    countedPictures.store(counted);
    zeroStamp = zero;
    unstampedStart = unstamped;
    unstampedUntil = until;
    pictureLength.store(length);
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
    // Only a raw stream's pictures carry no times. A container that stamps them may still leave the stream
    // without a start after the probe (Matroska of one to three pictures: the probe ends before their times come
    // out of the decoder's delay), and was taken for a raw stream, counted, and rewound to its header, so its
    // picture never showed: the read of the first pictures gives it its start, as to any other.
    if (formatContext->streams[videoStreamIndex]->start_time == AV_NOPTS_VALUE &&
        !av_match_name(formatContext->iformat->name, "h264,hevc"))
        formatContext->streams[videoStreamIndex]->start_time = 0;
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
    // The stamps ahead are read by a reader of the file of its own, so that the packets ahead are not held.
    packetsAhead.attach(formatContext, videoStreamIndex, path, AVIOInterruptCB{&interruptRequested, this},
                        input.joins());
    return true;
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
    const AVCodecID codec = format->streams[videoStreamIndex]->codecpar->codec_id;
    int64_t picture = from;
    // The key frame noted last is the one the pictures read since belong to. A decode from one where a refresh begins
    // passes over the pictures before its first whole one.
    bool keyNoted = false;
    RecoveryPoint recovery(format->streams[videoStreamIndex]->codecpar);
    while (goOn(picture) && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == videoStreamIndex) {
            const RecoveryPoint::Start start = (packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0
                                                   ? recovery.start(packet)
                                                   : RecoveryPoint::Start::Never;
            if (start != RecoveryPoint::Start::Never) {
                keyNoted = noteKeyFrame(picture, packet->pos);
                if (keyNoted && start == RecoveryPoint::Start::Later)
                    noteLeftOut();
            } else if (packet->flags & AV_PKT_FLAG_KEY) {
                // No seek starts at it, and the pictures after it are not the key frame's before it.
                keyNoted = false;
            } else if (keyNoted && (leadsFromTheGroupBefore(codec, packet) ||
                                    recovery.next(packet) == RecoveryPoint::Next::PassedOver)) {
                noteLeftOut();
            }
            ++picture;
            if (counted)
                counted(picture);
        }
        av_packet_unref(packet);
    }
    return picture;
}

bool FFmpegDecoder::noteKeyFrame(int64_t picture, int64_t position)
{
    std::lock_guard<std::mutex> lock(walkMutex);
    if (!walk.keyFrames.empty() && walk.keyFrames.back().picture == picture) {
        // Met again where a walk goes on from it: its leading pictures are counted anew.
        walk.keyFrames.back().leftOut = 0;
        return true;
    }
    if (!walk.keyFrames.empty() && picture - walk.keyFrames.back().picture < walk.keySpacing)
        return false;
    if (walk.keyFrames.size() == kMaxKeyFrames) {
        // Every other one goes, and from now on they are kept twice as far apart.
        size_t kept = 0;
        for (size_t i = 0; i < walk.keyFrames.size(); i += 2)
            walk.keyFrames[kept++] = walk.keyFrames[i];
        walk.keyFrames.resize(kept);
        walk.keySpacing *= 2;
    }
    walk.keyFrames.push_back({picture, position});
    return true;
}

void FFmpegDecoder::noteLeftOut()
{
    std::lock_guard<std::mutex> lock(walkMutex);
    if (!walk.keyFrames.empty())
        ++walk.keyFrames.back().leftOut;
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

int FFmpegDecoder::interruptRequested(void* opaque)
{
    return static_cast<FFmpegDecoder*>(opaque)->seekAbandoned() ? 1 : 0;
}

bool FFmpegDecoder::receivePicture(AVFrame* into)
{
    // One packet may give no picture yet (reordering) or several; asking the decoder first means no picture
    // it already holds is lost, and the flush at the end hands out the last ones. The picture is received
    // aside, so after the end avFrame still holds the last one.
    for (;;) {
        const int got = avcodec_receive_frame(codecContext, received);
        if (got == 0) {
            // Its stamp is no longer the decoder's to give, nor are those sent before it and stamped before it:
            // pictures come out in the order they are shown, so the decoder hid them (the pictures of a refresh
            // before it is whole, after a seek; a picture that refers to one before the seek).
            const auto sent = std::find(inDecoder.begin(), inDecoder.end(), received->pts);
            if (sent != inDecoder.end()) {
                const int64_t shown = *sent;
                const auto hidden = std::remove_if(inDecoder.begin(), sent, [shown](int64_t s) { return s < shown; });
                inDecoder.erase(hidden, std::next(sent));
            }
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
                packetsAhead.restart(pending);
            if (!packetsAhead.take(packet)) {
                draining = true;
                avcodec_send_packet(codecContext, nullptr);
                break;
            }
            if (packet->stream_index != videoStreamIndex) {
                av_packet_unref(packet);
                continue;
            }
            // A picture kept before a cut is passed over by the decoder: it has no place to vote for.
            const int64_t stamp = (packet->flags & AV_PKT_FLAG_DISCARD) ? PicturePlacement::kNone : packet->pts;
            // A packet the decoder refuses loses its picture only; the next one is read.
            const int sent = avcodec_send_packet(codecContext, packet);
            av_packet_unref(packet);
            if (sent == 0) {
                inDecoder.push_back(stamp);
                // A picture the decoder drops (one that refers to a picture before a seek) never comes out.
                if (inDecoder.size() > 2 * PicturePlacement::kReordered)
                    inDecoder.pop_front();
            }
            if (sent == 0 || sent == AVERROR(EAGAIN))
                break;
        }
    }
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
    packetsAhead.attach(nullptr, -1);
    inDecoder.clear();
    lateFrom = LastPictures::kNone;
    clusters.clear();
    pieces.clear();
    seekOffset = 0;
    seekPieceEnd = PicturePlacement::kNone;
    cuesRead = false;
    av_packet_unref(pending);
    sws_freeContext(swsContext);
    swsContext = nullptr;
    swsSourceWidth = swsSourceHeight = 0;
    swsSourceFormat = -1;
    FFmpegLog::decodesFromARefresh(codecContext, false);
    avcodec_free_context(&codecContext);
    codec = nullptr;
    formatContext = nullptr;
    input.close();
    pictureLength.store(0.0);
    countedPictures.store(0);
    zeroStamp = 0;
    unstampedStart = false;
    unstampedUntil = 0;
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
