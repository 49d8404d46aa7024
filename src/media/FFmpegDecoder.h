#pragma once
// Reads a video file's picture stream as 8-bit BGR frames with their times, and seeks in it. One thread at a
// time: the video panel's decode thread, or the GUI thread while that thread is joined.
//
// Every failure is a false result; nothing is printed or thrown. A refused open says why in getError().
//
// A raw stream longer than the walk at the open is counted on by a thread of the decoder's own, over a reader
// of its own, from the open until the end of the file or close(): the length it reports and the key frames a
// seek uses grow as that count goes (under walkMutex).
#include "ClockPieces.h"
#include "FFmpegFileInput.h"
#include "KeyPictureSearch.h"
#include "LastPictures.h"
#include "PacketsAhead.h"
#include "PicturePlacement.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVCodec;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class FFmpegDecoder {
public:
    FFmpegDecoder();
    ~FFmpegDecoder();
    FFmpegDecoder(const FFmpegDecoder&) = delete;
    FFmpegDecoder& operator=(const FFmpegDecoder&) = delete;

    // Pictures larger than this on either side are refused: one 16,000 x 16,000 picture alone takes over
    // a gigabyte once decoded and converted.
    static constexpr int kMaxPictureSide = 8192;
    // The most of the file open() reads to measure a length the file does not declare: a walk through 1 GiB
    // of Matroska takes about a second from the disk cache. Counting the pictures of a raw stream takes about
    // four times as long per byte (the parser looks at every byte), so it reads a quarter of it.
    static constexpr int64_t kMeasureBytes = int64_t(1) << 30;
    // The most pictures the open's walk that counts them reads: 2.3 hours at 30 a second, which the parser
    // passes in about half a second whatever their size. Within the byte bound alone a raw stream of tiny
    // pictures (7 million of 16 x 16 in 318 MB) kept an open waiting for many seconds. The pictures past it
    // are counted after the open, in the background.
    static constexpr int64_t kMeasurePictures = 250000;
    // The longest length a video is given, declared or measured: a day, more than any one recording of a
    // session. A picture stamped far past the others (10^12 s) would stretch the timeline past any use; the
    // pictures are still read as they come.
    static constexpr double kMaxLength = 24.0 * 60.0 * 60.0;

    // Opens the file and the decoder of its best video stream. Only a regular file is opened (a FIFO would
    // hold the open until a writer came). On failure what was opened stays open until close(), and
    // getError() says why.
    bool open(const std::string& path);
    // Why the last open() failed, in words for the user ("no picture stream", ...); empty after a good one.
    const std::string& getError() const { return error; }
    // From any thread: while set, every wait on the file gives up, so an open() or a read on another
    // thread returns false soon. Cleared by the caller before the next use.
    void interrupt(bool on);
    // The next frame in presentation order, its time in seconds from the first picture (a stream whose stamps
    // start at 1.4 s shows its first picture at 0). `out` is a new matrix each time, so a frame handed to another
    // thread stays valid while the next one is decoded. False at the end of the file (after the frames the
    // decoder still held are drained) or on a read error.
    bool readFrame(cv::Mat& out, double& seconds);
    // readFrame in two halves: decode the next picture and give its time, then convert it. A forward decode
    // to a seek target converts only the picture it shows.
    bool grabFrame(double& seconds);
    // The same, with the time the picture after it starts (`until`): a picture is shown from its own time until the
    // next one's; the last picture lasts until the video's end (getDuration: as the steps before it say). Each picture
    // is placed by its stamp and its neighbours' (PicturePlacement): a damaged stamp shows in its place, or not at all,
    // never at the damaged time, and its neighbours keep theirs; after a seek the first picture is placed as the decode
    // from the start places it. To judge a picture by the pictures after it, the decoder reads the stamps of the
    // picture stream's packets ahead (PacketsAhead: 6.5 s of pictures and a reordering's, in decoding order) by a
    // second reader of the file, which keeps their stamps, not their data (held whole, they were 81 MB of a 4K stream
    // at 100 Mbit/s), and holds one picture decoded ahead (3 MB at 1080p, 12 MB at 4K), which ends the span of the
    // picture before it.
    bool grabFrame(double& seconds, double& until);
    // Converts the picture grabbed last; after the end of the file that is still the last picture.
    bool retrieveFrame(cv::Mat& out);
    // To the key frame at or before `seconds` (from the first picture), with the decoder's buffers flushed. In a
    // raw stream whose background count has not reached that picture yet, first waits for the count to reach it
    // (or end). `giveUp`, when given, is asked between packets and in every wait on the file while the seek
    // runs: true abandons the seek (false returned), and the decoder stands anywhere until the next seek. A file
    // without an index is searched for its key picture (KeyPictureSearch), which may read hundreds of megabytes.
    bool seek(double seconds, const std::function<bool()>& giveUp = {});
    void close();

    // The stream's frame rate (the average rate when the container knows it, else the base rate); 0.0 when
    // there is no stream or the rate is not a finite positive number.
    double getFPS() const;
    // The length of the picture stream in seconds: to the end of its last picture, or of the sound that goes on
    // after it (LastPictures), not what the container declares (a file of 4 s of pictures may declare 55 hours);
    // what the file declares only when it cannot be sought. A file that declares nothing (a recording cut short,
    // one written as a live stream) is walked once, over at most kMeasureBytes; a longer one gets the length of
    // what was walked scaled by the file's size. A raw stream (pictures without times) lasts as long as the
    // pictures counted so far: the open counts at most kMeasurePictures (and a quarter of kMeasureBytes), the
    // background count the rest, and the length grows as it goes (any thread may ask). At most kMaxLength.
    double getDuration() const { return pictureLength.load(); }
    // The pictures carry no times: the n-th one is shown at n / fps, and the length is that of the pictures
    // counted (which grows while isCounting()).
    bool countsPictures() const { return walk.countedTimes; }
    // True while the background count of a raw stream goes on (the length may still grow).
    bool isCounting() const { return counting.load(); }
    // Waits until the background count has ended: at the end of the stream, at a day of pictures, or by
    // close() (from another thread). Returns at once when none runs.
    void waitForTheCount();
    int getWidth() const;
    int getHeight() const;
    bool isOpened() const { return formatContext != nullptr; }
    // The bound on the walk that measures a length for the next open() (tests use a small one).
    void setMeasureBytes(int64_t bytes) { measureBytes = bytes; }
    void setMeasurePictures(int64_t pictures) { measurePictures = pictures; }
    // The most a seek's search for a key picture reads (KeyPictureSearch::kBytes; tests use a small one).
    void setKeySearchBytes(int64_t bytes) { keySearchBytes = bytes; }
    int64_t getFrameCount() const;
    // What the decoder holds ahead of the picture grabbed last: pictures decoded, and packets kept whole (with their
    // data: the key picture a seek found, else none; the stamps after them are read by a reader of their own).
    struct HeldAhead {
        size_t pictures = 0, packets = 0;
    };
    HeldAhead heldAhead() const { return {aheadCount, packetsAhead.heldWhole()}; }

private:
    // A key frame of a stream without times: its picture number (in the file's order) and the byte where its
    // packet starts, and how many pictures a decode from it passes over: those after it in the file that lead it
    // from the group before (an open group's, in H.265), or itself and those before its first whole picture (where
    // a refresh begins, in H.264: RecoveryPoint). The first picture it shows is the one of number picture + leftOut.
    struct KeyFrame {
        int64_t picture;
        int64_t position;
        int64_t leftOut = 0;
        int64_t firstShown() const { return picture + leftOut; }
    };
    // The container, its picture stream and the stream's decoder; false with `error` set.
    bool openStreams(const std::string& path);
    // What a read of the first pictures is for: at the open, their zero and any size the probe did not find; when
    // the file is opened again after a measure that could not go back, the zero found before is kept.
    enum class ClockRead { ZeroAndSize, SizeOnly };
    // Reads the first pictures (FileClock): their zero becomes zeroStamp for ZeroAndSize when the stream's packets
    // carry times, and a picture stream the probe left without a size gets it from the first picture decoded (and
    // its rate from their stamps). False with `error` set when the stream holds no picture or its size cannot be
    // read.
    bool readTheClock(ClockRead read);
    // The size of the picture the decoder gives next, if it gives one.
    void takeTheSize();
    // The end of the last picture in seconds from the stream's start; < 0 when it cannot be measured. Leaves
    // the reading position anywhere.
    double measureLength();
    // Where the last picture, placed at `placed`, ends: at the video's length, else a period after it (a picture
    // stamped past the length).
    int64_t lastPictureEnd(int64_t placed, int64_t period) const;
    // Takes a sound packet read with the last pictures into `sound`.
    void noteSound(LastPictures::Sound& sound, const AVPacket* read) const;
    // The end of the packets after the last key frame at or before `target` (in the stream's time base):
    // the library walks a file without an index up to there. < 0 when the file cannot be sought.
    double lengthFromKeyFrameBefore(int64_t target);
    // For a stream whose packets carry no times: counts its pictures from the start, noting where its key
    // frames lie, and from then on gives the n-th picture the time n / fps. A bound stops the walk before
    // the end with the length of what it counted; open() then counts on in the background.
    double lengthByCounting();
    // Where a walk that counts pictures stopped.
    struct Counted {
        // The number of the picture after the last one read.
        int64_t next = 0;
        // A bound (on bytes or on pictures) stopped it before the end of the file.
        bool bounded = false;
    };
    // Reads packets from picture number `from` on up to picture `until` (or the end, or measurePictures
    // pictures), noting key frames.
    Counted countPictures(int64_t from, int64_t until);
    // The loop of every walk that counts pictures (the open's, a seek's, the background count's), over `format`
    // into `packet`: reads packets from picture number `from` on while `goOn(next)` holds before each one (`next`
    // being the number the next picture gets) and the file lasts, noting key frames; `counted(next)`, when given,
    // follows each picture. Gives the number of the picture after the last one read.
    int64_t walkPictures(AVFormatContext* format, AVPacket* packet, int64_t from,
                         const std::function<bool(int64_t)>& goOn,
                         const std::function<void(int64_t)>& counted = nullptr);
    // Notes a key frame met at picture number `picture` and byte `position`, thinning the index when it is
    // full; false when it is not kept (too near the one before). Takes walkMutex.
    bool noteKeyFrame(int64_t picture, int64_t position);
    // One more picture after the key frame noted last that a decode from it passes over. Takes walkMutex.
    void noteLeftOut();
    // The background count: from key frame `from` to the end of the stream, on a reader of its own.
    void startCounting(const KeyFrame& from);
    void countOn(KeyFrame from);
    void stopCounting();
    static int countStopRequested(void* opaque);
    // The bound on a walk that counts pictures: a quarter of measureBytes.
    int64_t countingBytes() const { return std::max<int64_t>(1, measureBytes / 4); }
    // The measured length scaled by the file's size when a bound stopped the walk at byte `stoppedAt`.
    double scaledToTheWholeFile(double seconds, int64_t stoppedAt) const;
    // The length the file declares: the picture stream's own, else the container's; 0 when neither.
    double declaredLength() const;
    // Back to the first picture after measureLength.
    bool rewind();
    // The two ways of seek(): by the stamps the packets carry, or by the count of a raw stream's pictures.
    bool seekByStamps(double seconds);
    bool seekByCount(double seconds);
    // To the last key picture at or before `target` (in the stream's time base; in a file whose clock is set anew,
    // the stamps of piece `piece`), which becomes the next packet read (`pending`): see KeyPictureSearch.
    bool seekToKeyPicture(int64_t target, size_t piece = 0);
    // A Matroska file whose clock is set anew part way (ClockPieces): learns its pieces and where play shows them;
    // gives the length of the line they make in seconds, or -1 where the clock runs on (the file is sought by its
    // stamps).
    double learnThePieces();
    // The library's seek to the cluster of piece `piece` at or before its stamp `stamp`.
    bool seekInPiece(size_t piece, int64_t stamp);
    // The seek under way is to give up: an interrupt, or the caller's giveUp.
    bool seekAbandoned() const;
    bool fail(const std::string& why);
    static int interruptRequested(void* opaque);

    // Receives the next decoded picture into `into`, feeding packets (and the end-of-file flush) as the decoder
    // asks; `into` is left as it was when there is none.
    bool receivePicture(AVFrame* into);
    // A picture's stamp as the container gives it (the decoder's guess where it gives none).
    static int64_t stampOf(const AVFrame* picture);
    // Decodes pictures ahead until kHeld are held or the stream has no more.
    void decodeAhead();
    // The stamps of the pictures after the ones held from `from` on: those held, those the decoder holds, those read
    // ahead (in decoding order, as PicturePlacement judges them).
    std::span<const int64_t> stampsAhead(size_t from);
    // How many of `after`, the stamps after the picture a seek decoded first, are of that picture's piece.
    size_t piecePictures(std::span<const int64_t> after) const;
    // Converts avFrame into a new BGR matrix of the video's first size.
    bool convert(cv::Mat& out);

    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    const AVCodec* codec = nullptr;
    AVFrame* avFrame = nullptr;
    AVPacket* packet = nullptr;
    // The key picture a seek read, to be decoded first; empty otherwise.
    AVPacket* pending = nullptr;
    SwsContext* swsContext = nullptr;
    int videoStreamIndex = -1;
    std::string filePath;
    std::string error;
    // The stamp of the first picture shown, in the stream's time base (FileClock): a frame's time, a seek and the
    // length count from it.
    int64_t zeroStamp = 0;
    // The clusters of a file whose clock is set anew, and its pieces: each one's first cluster, where its pictures
    // start on the line play shows them on (the last picture before it and a period), and what its own stamps are
    // moved by onto that line, and the stamp of the next piece's first picture in decoding order (kNone for the last).
    // Empty where the clock runs on.
    struct Piece {
        size_t cluster;
        int64_t lineFrom, offset;
        int64_t nextDecodedFirst = PicturePlacement::kNone;
    };
    std::vector<ClockPieces::Cluster> clusters;
    std::vector<Piece> pieces;
    // What the first picture after the last seek is moved by onto the line (its piece's offset), and where its piece
    // ends among the stamps read ahead: at the first stamp of the next piece in decoding order (kNone where none).
    int64_t seekOffset = 0;
    int64_t seekPieceEnd = PicturePlacement::kNone;
    // The library has read the file's cues, which it reads at its first seek over the places set for a piece's seek.
    bool cuesRead = false;
    // The file's first key picture carries no stamp: a seek before the first key picture that carries one
    // (unstampedUntil) reads the file again from its start, as the open found it (openAtTheStart).
    bool unstampedStart = false;
    int64_t unstampedUntil = 0;
    bool openAtTheStart();
    // The file, handed to the library by its checked descriptor; formatContext is its demuxer while open.
    FFmpegFileInput input;
    std::atomic<bool> interrupted{false};
    std::atomic<double> pictureLength{0.0};
    // The bound on a measuring walk; the input counts what is read against it.
    int64_t measureBytes = kMeasureBytes;
    int64_t measurePictures = kMeasurePictures;
    int64_t keySearchBytes = KeyPictureSearch::kBytes;
    // While seek() runs: the caller's giveUp, if any.
    const std::function<bool()>* giveUpSeek = nullptr;

    // What the walk over a stream without times learnt. Kept whole when the file is opened again after the
    // walk, and reset whole by close(). While the background count runs, walkedWhole and keyFrames are
    // written by it and read by seek() under walkMutex.
    static constexpr size_t kMaxKeyFrames = 1 << 16;
    struct PictureWalk {
        // The stream's pictures carry no times: the n-th one is shown at n / fps.
        bool countedTimes = false;
        // Whether keyFrames covers the whole stream (else the walk goes on when a seek passes its end).
        bool walkedWhole = false;
        // The key frames met (picture number, byte position), at most kMaxKeyFrames spread over the stream
        // at least keySpacing pictures apart.
        int64_t keySpacing = 1;
        std::vector<KeyFrame> keyFrames;
    };
    PictureWalk walk;
    std::mutex walkMutex;
    // The background count: running, asked to stop, how many pictures are counted; seeks past the counted
    // pictures wait on countedMore.
    std::thread counter;
    std::atomic<bool> counting{false};
    std::atomic<bool> stopCount{false};
    std::atomic<int64_t> countedPictures{0};
    // The frame rate the count gives times by (read once, before it starts).
    double countingRate = 0.0;
    std::condition_variable countedMore;
    // With countedTimes: the number of the next picture the decoder hands out.
    int64_t nextPicture = 0;

    // The size every frame is converted to (the first frame's), and the source the scaler was made for: a
    // frame of another size or pixel format gets a new scaler, so the panel's texture stays valid.
    int outWidth = 0, outHeight = 0;
    int swsSourceWidth = 0, swsSourceHeight = 0, swsSourceFormat = -1;
    // The end-of-file flush was sent; the decoder hands out what it still holds until it says so.
    bool draining = false;
    AVFrame* received = nullptr;
    // The picture after avFrame, decoded ahead (when aheadCount is 1): the next one, placed with avFrame so that
    // avFrame's span ends where its own starts.
    static constexpr size_t kHeld = 1;
    // How many look-aheads more the first picture after a seek that is judged damaged is judged by, each as long as
    // play's: a run stamped early up to a look-ahead long, that begins at the end of the first one, is seen out and
    // followed by as many pictures again.
    static constexpr size_t kSeekLooksFurther = 2;
    AVFrame* ahead[kHeld] = {};
    size_t aheadCount = 0;
    // The stamps of the picture stream's packets ahead (read by a reader of the file of its own), and those of the
    // packets sent to the decoder whose pictures have not come out yet (in decoding order): with the picture held,
    // the stamps each picture is judged by.
    PacketsAhead packetsAhead;
    std::deque<int64_t> inDecoder;
    std::vector<int64_t> stampsAfter;
    // Where the next picture (ahead[0]) is placed, decided with the picture grabbed last (whose span it ends); none
    // (kNone) after a seek.
    int64_t placedNext = PicturePlacement::kNone;
    // The last pictures stamped at or past this were found damaged by the length (LastPictures); kNone when none.
    int64_t lateFrom = LastPictures::kNone;
};
