#pragma once
// What a video panel plays, without anything of GL or Dear ImGui: the decoder and its decode thread, which
// turns the shared timeline (OnBoardWidget's statics) into frames, and the audio track with the playback
// device that plays it in step. The panel uploads the frames handed over here into its texture on the GUI
// thread.
//
// Threads: the GUI thread opens, closes, starts and stops (each stop joins); the decode thread runs
// decodeStep in a loop; audioThread reads the track once per video (stopAudio stops it at its next packet,
// and any failure there leaves the video silent with a message); the device calls fillAudio on its own
// thread. `frame` is handed over under frameMutex; the samples and the cursor are shared with the device
// callback under audioMutex. Everything else the other threads read is atomic.
#include "FFmpegDecoder.h"
#include "FFmpegFileInput.h"
#include "SampleBlocks.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct ma_context;
struct ma_device;

class OnBoardPlayback {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    OnBoardPlayback();
    ~OnBoardPlayback();
    OnBoardPlayback(const OnBoardPlayback&) = delete;
    OnBoardPlayback& operator=(const OnBoardPlayback&) = delete;

    // Opens the video for the acquisition whose timeline offset it follows. Refuses (and closes) a file
    // without a finite positive frame rate or a frame count, and whatever the decoder refuses; getOpenError
    // then says why. No thread is started. May run on a thread of its own while no other thread uses this
    // playback (the GUI thread only hands it seek requests and looks for frames).
    bool open(const std::string& path, const std::string& acquisition);
    // Why the last open() refused the file; empty after a good one.
    const std::string& getOpenError() const { return openError; }
    // Tests: the bound on the decoder's walk over a raw stream at the next open(), and a wait until the count of
    // its pictures after the open has ended.
    void setMeasurePictures(int64_t pictures) { decoder.setMeasurePictures(pictures); }
    void waitForTheCount() { decoder.waitForTheCount(); }
    // From any thread: makes a running open() give up soon (true), or lets the next one run (false).
    void interruptOpen(bool on) { decoder.interrupt(on); }
    // Stops every thread, releases the audio and closes the decoder.
    void close();

    void startDecodingThread();
    void stopDecodingThread();
    // Reads the audio track on audioThread and opens the playback device when it could.
    void initAudio();
    // Joins audioThread and releases the track and the device.
    void stopAudio();
    void seekAudio(double seconds);

    // One pass of the decode loop at `now`: serves a seek, a pause (the picture of the time where the timeline
    // stopped), a frame step or real-time playback. Returns when the next pass is due. The decode thread loops
    // on it; tests call it with a clock of their own.
    Clock::time_point decodeStep(Clock::time_point now);
    // The device's data callback body: `frames` stereo sample frames into `out`.
    void fillAudio(float* out, uint32_t frames);

    // A seek on the timeline (time in seconds); NaN means none, a negative time is a real request.
    void requestSeek(double seconds) { seekRequest.store(seconds); }
    double takeSeekRequest() { return seekRequest.exchange(kNoSeek); }
    double peekSeekRequest() const { return seekRequest.load(); }

    // GUI thread: the newest frame not yet taken, if any.
    bool takeFrame(cv::Mat& out);
    // A copy of the reference to the frame last handed over (tests, pictures).
    cv::Mat currentFrame();

    bool isOpened() const { return decoder.isOpened(); }
    int getWidth() const { return videoWidth; }
    int getHeight() const { return videoHeight; }
    double getFPS() const { return fps; }
    // The video's length; a raw stream's grows while its pictures are counted after the open.
    double getDuration() const { return lengthCounted.load() ? decoder.getDuration() : duration.load(); }
    bool isEnded() const { return ended.load(); }
    bool isAudioReady() const { return audioReady.load(); }
    size_t getAudioCursor() const { return audioCursor.load(); }
    size_t getAudioSampleCount();
    // True from initAudio until the reader has finished (ready or silent).
    bool isAudioReading() const { return audioReading.load(); }
    // Why this video plays silently although it has a sound track; empty otherwise.
    std::string getAudioMessage();
    const std::string& getAcquisition() const { return acquisition; }
    const std::string& getVideoPath() const { return videoPath; }

    std::atomic<bool> muted{true};
    std::atomic<float> volume{0.5f};

    // Which of miniaudio's back ends the devices opened from now on use: the system's (the default), the null
    // one (tests run without sound hardware), or ALSA alone (what a computer without a sound card answers).
    enum class AudioBackend { System, Null, Alsa };
    static void forceAudioBackend(AudioBackend backend) { s_audioBackend.store(backend); }
    static void forceNullAudioBackend(bool on) { forceAudioBackend(on ? AudioBackend::Null : AudioBackend::System); }

    static constexpr double kNoSeek = std::numeric_limits<double>::quiet_NaN();

private:
    void decodingLoop();
    void readAudioTrack();
    // The track into memory and the device opened; returns why not (empty: done, or no sound track).
    std::string readAndOpenDevice();
    void releaseAudioTrack();
    void clearSamples();
    void setAudioMessage(const std::string& message) noexcept;
    // The timeline's time in this video, raised to its start.
    double timelineLocalTime() const;
    static size_t cursorIndex(double seconds, size_t size);
    // Hands the picture shown from `seconds` until `until` (in this video) over to the GUI thread.
    void publish(cv::Mat decoded, double seconds, double until);
    // How far outside a frame's span a time may lie and still count as inside (the rounding of stamps).
    double spanTolerance() const;
    // Where the time `local` lies against the span of a picture shown from `start` until `until`. A picture is
    // shown from its own stamp until the next picture's: the picture of a time is the last one stamped at or
    // before it. The one rule of seeks (the first picture the time is not After), pauses (the picture shown stays
    // while the time is Within it) and play (the next picture is handed over once the time is After the one shown).
    enum class Span { Before, Within, After };
    Span spanOf(double start, double until, double local) const;
    // Whether the frame last handed over is the one of time `local`.
    bool showsTime(double local) const;
    // When the picture after the one shown is due on the decode thread's clock: when the timeline, counted on from
    // where play started (or the last seek while playing), reaches the end of the picture shown.
    Clock::time_point nextPictureDue() const;
    enum class SeekResult { Shown, Ended, Abandoned, Failed };
    // Seeks to the key frame before `local` and decodes forward to the frame shown at that time (Shown); a
    // newer seek request or a stop abandons the seek between two packets (its search for a key picture too) and
    // the forward decode between two frames; past the last frame the last one is shown (Ended); Failed when the
    // file could not be seeked.
    SeekResult seekExactly(double local);
    void startDevice();
    void stopDevice();
    double frameOffset() const;

    FFmpegDecoder decoder;
    std::string openError;
    std::string videoPath;
    std::string acquisition;
    int videoWidth = 0, videoHeight = 0;
    double fps = 0.0;
    std::atomic<double> duration{0.0};
    // The length is the decoder's count of pictures, which goes on after the open.
    std::atomic<bool> lengthCounted{false};
    std::atomic<bool> ended{false};
    int stepsServed = 0;

    std::thread decodeThread;
    std::atomic<bool> stopDecoding{false};
    std::atomic<double> seekRequest{kNoSeek};
    // Decode thread only: pacing of real-time playback, from the timeline's time in this video (`playedFrom`) at
    // `playStarted` on the decode thread's clock.
    Clock::time_point due{};
    Clock::time_point playStarted{};
    double playedFrom = 0.0;
    bool wasPlaying = false;
    // Decode thread: the span of the frame last handed over; NaN before the first.
    double shownSeconds = std::numeric_limits<double>::quiet_NaN();
    double shownUntil = std::numeric_limits<double>::quiet_NaN();

    std::mutex frameMutex;
    cv::Mat frame;
    std::atomic<bool> newFrame{false};

    // Audio track and device. The track is read into blocks of the reader's own and handed over under
    // audioMutex, which every reader of the samples takes.
    FFmpegFileInput audioInput;
    AVFormatContext* audioFormat = nullptr; // audioInput's demuxer while the track is read
    AVCodecContext* audioCodec = nullptr;
    int audioStreamIndex = -1;
    // The device's callback (audioDataCallback in the audio file) calls fillAudio.
    std::unique_ptr<ma_context> audioContext;
    std::unique_ptr<ma_device> audioDevice;
    std::atomic<bool> audioReady{false};
    std::atomic<bool> deviceRunning{false};
    std::atomic<bool> audioReading{false};
    std::atomic<bool> audioCancel{false};
    std::thread audioThread;
    std::mutex audioMutex;
    SampleBlocks audioSamples;
    std::atomic<size_t> audioCursor{0};
    std::string audioMessage; // under audioMutex

    static std::atomic<AudioBackend> s_audioBackend;
};
