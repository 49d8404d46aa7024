// The audio side of a video panel: the whole sound track read once into memory as 48 kHz stereo float, the
// playback device, and its callback, which plays the track in step with the shared timeline.
#include "FFmpegAudioExtractor.h"
#include "MiniaudioLog.h"
#include "OnBoardPlayback.h"
#include "OnBoardWidget.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <miniaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Said when no device plays: the track itself was read, so the video is not silent, the computer is.
const char* const kNoSoundCard = "no sound card was found";

// On the device's thread: asked for `frames` stereo sample frames.
void audioDataCallback(ma_device* device, void* output, const void*, ma_uint32 frames)
{
    auto* self = static_cast<OnBoardPlayback*>(device->pUserData);
    if (!self) {
        std::fill_n(static_cast<float*>(output), static_cast<size_t>(frames) * OnBoardPlayback::kChannels, 0.0f);
        return;
    }
    self->fillAudio(static_cast<float*>(output), frames);
}

} // namespace

std::atomic<OnBoardPlayback::AudioBackend> OnBoardPlayback::s_audioBackend{AudioBackend::System};

void OnBoardPlayback::initAudio()
{
    stopAudio();
    audioReading.store(true);
    audioThread = std::thread(&OnBoardPlayback::readAudioTrack, this);
}

void OnBoardPlayback::readAudioTrack()
{
    // Nothing may leave this thread: a failure of any kind (a refused track, no memory) is a silent video.
    try {
        std::string problem = readAndOpenDevice();
        if (!problem.empty() && !audioCancel.load())
            setAudioMessage("no sound, " + problem);
    } catch (...) {
        // Most likely no memory: the message is a constant.
        static const std::string failed = "no sound, the sound track cannot be read";
        setAudioMessage(failed);
    }
    releaseAudioTrack();
    audioReading.store(false);
}

std::string OnBoardPlayback::readAndOpenDevice()
{
    std::string refused;
    // A close stops the open too, a search of the file's joins with it.
    const AVIOInterruptCB stop{
        [](void* self) { return static_cast<OnBoardPlayback*>(self)->audioCancel.load() ? 1 : 0; }, this};
    if (audioInput.open(videoPath, refused, stop) != FFmpegFileInput::Result::Opened)
        return "cannot open the file: " + refused;
    audioFormat = audioInput.format();
    if (avformat_find_stream_info(audioFormat, nullptr) < 0)
        return "cannot open the file";
    // The first sound stream, in file order.
    audioStreamIndex = -1;
    for (unsigned i = 0; i < audioFormat->nb_streams; ++i)
        if (audioFormat->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audioStreamIndex = static_cast<int>(i);
            break;
        }
    if (audioStreamIndex < 0)
        return ""; // a video without a sound track plays silently, as it was made
    const AVCodec* codec = avcodec_find_decoder(audioFormat->streams[audioStreamIndex]->codecpar->codec_id);
    const bool opened = codec && (audioCodec = avcodec_alloc_context3(codec)) != nullptr &&
                        avcodec_parameters_to_context(audioCodec, audioFormat->streams[audioStreamIndex]->codecpar) >=
                            0 &&
                        avcodec_open2(audioCodec, codec, nullptr) >= 0;
    if (!opened)
        return "no decoder for the sound track";
    FFmpegAudioExtractor::Limits limits;
    limits.channels = kChannels;
    limits.sampleRate = kSampleRate;
    limits.maxSeconds = FFmpegAudioExtractor::kMaxTrackSeconds;
    // Closing the video or the panel stops the read between two packets.
    limits.shouldStop = [this] { return audioCancel.load(); };
    SampleBlocks samples;
    std::string problem;
    const bool read =
        FFmpegAudioExtractor::decodeTrack(audioFormat, audioCodec, audioStreamIndex, limits, samples, &problem);
    // The whole track is in memory now; the file and its decoder are not needed any more.
    releaseAudioTrack();
    if (!read)
        return problem;
    {
        // Seeks made while the track was read were dropped: the cursor starts at the timeline's time.
        std::lock_guard<std::mutex> lock(audioMutex);
        audioSamples = std::move(samples);
        audioCursor.store(cursorIndex(timelineLocalTime(), audioSamples.size()));
    }
    // The sound that was read plays; what was left out of its end is said.
    if (!problem.empty())
        setAudioMessage(problem);

    MiniaudioLog::install();
    auto context = std::make_unique<ma_context>();
    ma_backend forced[1] = {ma_backend_null};
    const AudioBackend backend = s_audioBackend.load();
    if (backend == AudioBackend::Alsa)
        forced[0] = ma_backend_alsa;
    const bool system = backend == AudioBackend::System;
    if (ma_context_init(system ? nullptr : forced, system ? 0 : 1, nullptr, context.get()) != MA_SUCCESS) {
        clearSamples();
        return kNoSoundCard;
    }
    audioContext = std::move(context);
    ma_device_config config = ma_device_config_init(ma_device_type_playback);
    config.playback.format = ma_format_f32;
    config.playback.channels = kChannels;
    config.sampleRate = kSampleRate;
    config.dataCallback = &audioDataCallback;
    config.pUserData = this;
    auto device = std::make_unique<ma_device>();
    if (ma_device_init(audioContext.get(), &config, device.get()) != MA_SUCCESS) {
        ma_context_uninit(audioContext.get());
        audioContext.reset();
        clearSamples();
        return kNoSoundCard;
    }
    audioDevice = std::move(device);
    audioReady.store(true);
    // Once more now that seeks reach the track: one served between the first placing and here is not lost.
    seekAudio(timelineLocalTime());
    if (OnBoardWidget::s_isPlaying.load())
        startDevice();
    return "";
}

double OnBoardPlayback::timelineLocalTime() const
{
    return std::max(0.0, OnBoardWidget::s_graphTime.load() - frameOffset());
}

void OnBoardPlayback::setAudioMessage(const std::string& message) noexcept
{
    std::fprintf(stderr, "Video %s: %s\n", videoPath.c_str(), message.c_str());
    std::lock_guard<std::mutex> lock(audioMutex);
    // Called from the reader's last resort: a message that cannot be stored is only logged.
    try {
        audioMessage = message;
    } catch (...) {
    }
}

std::string OnBoardPlayback::getAudioMessage()
{
    std::lock_guard<std::mutex> lock(audioMutex);
    return audioMessage;
}

void OnBoardPlayback::clearSamples()
{
    std::lock_guard<std::mutex> lock(audioMutex);
    audioSamples.clear();
    audioCursor.store(0);
}

void OnBoardPlayback::releaseAudioTrack()
{
    avcodec_free_context(&audioCodec);
    audioFormat = nullptr;
    audioInput.close();
    audioStreamIndex = -1;
}

void OnBoardPlayback::stopAudio()
{
    // The reader gives up at its next packet, so closing never waits for a long track to be read.
    audioCancel.store(true);
    if (audioThread.joinable())
        audioThread.join();
    audioCancel.store(false);
    if (audioReady.load()) {
        // Uninitialising stops the device, so no callback runs past this point.
        ma_device_uninit(audioDevice.get());
        audioDevice.reset();
        deviceRunning.store(false);
        audioReady.store(false);
    }
    if (audioContext) {
        ma_context_uninit(audioContext.get());
        audioContext.reset();
    }
    releaseAudioTrack();
    clearSamples();
    std::lock_guard<std::mutex> lock(audioMutex);
    audioMessage.clear();
}

void OnBoardPlayback::startDevice()
{
    if (audioDevice && ma_device_start(audioDevice.get()) == MA_SUCCESS)
        deviceRunning.store(true);
}

void OnBoardPlayback::stopDevice()
{
    if (audioDevice)
        ma_device_stop(audioDevice.get());
    deviceRunning.store(false);
}

void OnBoardPlayback::seekAudio(double seconds)
{
    if (!audioReady.load())
        return;
    std::lock_guard<std::mutex> lock(audioMutex);
    audioCursor.store(cursorIndex(seconds, audioSamples.size()));
}

size_t OnBoardPlayback::cursorIndex(double seconds, size_t size)
{
    // Always the left sample of a pair (an odd index would swap the channels); a time past the end of the
    // track plays silence, not the sound that happened to be at the cursor.
    const double frames = std::floor(std::max(0.0, seconds) * kSampleRate);
    const double index = frames * kChannels;
    return index < static_cast<double>(size) ? static_cast<size_t>(index) : size;
}

size_t OnBoardPlayback::getAudioSampleCount()
{
    std::lock_guard<std::mutex> lock(audioMutex);
    return audioSamples.size();
}

void OnBoardPlayback::fillAudio(float* out, uint32_t frames)
{
    const size_t wanted = static_cast<size_t>(frames) * kChannels;
    if (!OnBoardWidget::s_isPlaying.load()) {
        std::fill(out, out + wanted, 0.0f);
        return;
    }
    std::lock_guard<std::mutex> lock(audioMutex);
    const double t = OnBoardWidget::s_graphTime.load();
    const double offset = frameOffset();
    size_t copied = 0;
    if (t >= offset && t < offset + getDuration()) {
        const size_t cursor = std::min(audioCursor.load(), audioSamples.size());
        copied = audioSamples.copy(cursor, wanted, out);
        // Muted output keeps the cursor moving, so unmuting resumes at the right place.
        const float gain = muted.load() ? 0.0f : volume.load();
        for (size_t i = 0; i < copied; ++i)
            out[i] *= gain;
        audioCursor.store(cursor + copied);
    }
    std::fill(out + copied, out + wanted, 0.0f);
}
