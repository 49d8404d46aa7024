#pragma once
// Reads a video file's picture stream as 8-bit BGR frames with their times, and seeks in it. One thread at a
// time: the video panel's decode thread, or the GUI thread while that thread is joined.
//
// Every failure is a false result; nothing is printed or thrown.
#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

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

    // Opens the file and the decoder of its best video stream. On failure what was opened stays open until
    // close().
    bool open(const std::string& path);
    // The next frame in presentation order. `out` is a new matrix each time, so a frame handed to another
    // thread stays valid while the next one is decoded. False at the end of the file (after the frames the
    // decoder still held are drained) or on a read error.
    bool readFrame(cv::Mat& out, double& seconds);
    // readFrame in two halves: decode the next picture and give its time, then convert it. A forward decode
    // to a seek target converts only the picture it shows.
    bool grabFrame(double& seconds);
    // Converts the picture grabbed last; after the end of the file that is still the last picture.
    bool retrieveFrame(cv::Mat& out);
    // To the key frame at or before `seconds`, with the decoder's buffers flushed.
    bool seek(double seconds);
    void close();

    // The stream's frame rate (the average rate when the container knows it, else the base rate); 0.0 when
    // there is no stream or the rate is not a finite positive number.
    double getFPS() const;
    double getDuration() const;
    int getWidth() const;
    int getHeight() const;
    bool isOpened() const { return formatContext != nullptr; }
    int64_t getFrameCount() const;

private:
    // Receives the next decoded picture, feeding packets (and the end-of-file flush) as the decoder asks.
    bool receivePicture();
    // Converts avFrame into a new BGR matrix of the video's first size.
    bool convert(cv::Mat& out);

    AVFormatContext* formatContext = nullptr;
    AVCodecContext* codecContext = nullptr;
    const AVCodec* codec = nullptr;
    AVFrame* avFrame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* swsContext = nullptr;
    int videoStreamIndex = -1;
    std::string filePath;

    // The size every frame is converted to (the first frame's), and the source the scaler was made for: a
    // frame of another size or pixel format gets a new scaler, so the panel's texture stays valid.
    int outWidth = 0, outHeight = 0;
    int swsSourceWidth = 0, swsSourceHeight = 0, swsSourceFormat = -1;
    // The end-of-file flush was sent; the decoder hands out what it still holds until it says so.
    bool draining = false;
    AVFrame* received = nullptr;
};
