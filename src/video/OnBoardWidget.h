#pragma once
// On-board video panel. Every video panel plays on one process-wide timeline kept in the statics below:
// one time in seconds, one play state, one frame-step counter, the set of live panels and the durations of
// their loaded videos. While a video plays the shell's cursor and the shared X range of linked line graphs
// follow it; hovering a line graph seeks every video to the hovered time.
//
// The class is spread over several files by topic:
//   OnBoardWidget.cpp           the panel: loading and unloading a video, the window, the texture
//   OnBoardWidgetTimeline.cpp   the shared timeline, the panel registry and the acquisition offsets
//   OnBoardPlayback.*           what each panel plays (decode thread, audio track and device), without GL
//
// Threads: the GUI thread runs everything here except what the panels' decode threads and audio callbacks
// read (the scalars, each panel's seek request and the acquisition offsets) and the open of a chosen file,
// which runs on the panel's openThread.
#include "OnBoardPlayback.h"
#include "Widget.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class OnBoardWidget : public Widget {
public:
    OnBoardWidget(KelmController* controller, KelmGUI* gui);
    ~OnBoardWidget() override;

    void render() override;

    // --- The panel's video ----------------------------------------------------------------------------------
    // What "Set Video" does with the chosen file: leaves the video shown so far, sets videoPath and opens it
    // on openThread for `acquisition`, so that the window keeps drawing (it says "Opening ...") however
    // long the file takes. A later render puts the video on the timeline, or shows why it was refused.
    void startLoading(const std::string& path);
    // startLoading and wait for its end (tests and pictures). Returns videoLoaded.
    bool openVideo(const std::string& path);
    // The same for videoPath.
    bool loadVideo();
    // Back to no video; every panel pauses.
    void unloadVideo();
    void startDecodingThread() { playback.startDecodingThread(); }
    void stopDecodingThread() { playback.stopDecodingThread(); }
    void initAudio() { playback.initAudio(); }
    void stopAudio() { playback.stopAudio(); }
    void seekAudio(double seconds) { playback.seekAudio(seconds); }

    bool isVideoLoaded() const { return videoLoaded; }
    // True from startLoading until a render has taken the result of the open.
    bool isOpening() const { return opening; }
    // Why the last file chosen was refused ("" after a good one), as the panel shows it.
    const std::string& getOpenError() const { return openError; }
    const std::string& getAcquisition() const { return acquisition; }
    void setAcquisition(const std::string& name) { acquisition = name; }
    OnBoardPlayback& getPlayback() { return playback; }
    // GUI thread: the frame into the texture (made first when a GL context is current), as render does.
    void uploadFrame(const cv::Mat& frame)
    {
        ensureTexture();
        updateTexture(frame);
    }
    unsigned getTexture() const { return texture; }
    bool isMuted() const { return playback.muted.load(); }
    float getVolume() const { return playback.volume.load(); }
    int getSyncState() const { return syncState.load(); }

    // --- Sound alignment (OnBoardWidgetSync.cpp) ----------------------------------------------------------
    // What "Sync Audio" does (GUI thread): unless a run is going, takes the video path, the acquisition and
    // its RTD moments now and looks for the RTD sound in the video's audio on syncThread.
    void startAudioSync();
    // What "Next Match" does (GUI thread): moves the recording so that the next RTD moment lies on the sound.
    void applySyncOffset();
    // Read only while the state is 2 (done) or 3 (failed).
    const std::vector<double>& getPeaks() const { return peaks; }
    const std::vector<double>& getRtdEvents() const { return rtdEvents; }
    int getMatchIndex() const { return matchIndex; }
    // The sound looked for, relative to the working folder.
    static constexpr const char* kRtdSoundPath = "resources/rtd.mp3";

    // --- Shared timeline ----------------------------------------------------------------------------------
    // Once per frame from the shell: advances a playing timeline by the frame's delta time (capped at the
    // longest video) and, while playing or once after a seek, publishes the time as the global X value and
    // as the end of the linked graphs' shared X range.
    static void updateGlobalTime(KelmGUI* gui);
    // seekWithoutUpdatingGlobalTime, then ask the next updateGlobalTime to publish the time once.
    static void seek(double seconds);
    // Pauses and sends every panel to the time (capped at the longest video; no lower bound).
    static void seekWithoutUpdatingGlobalTime(double seconds);
    static bool isVideoPlaying() { return s_isPlaying.load(); }
    static double getGraphTime() { return s_graphTime.load(); }
    static double getSyncedDuration() { return s_syncedTimelineDuration; }
    static void togglePlayPause();
    // Ignored while playing.
    static void requestFrameStep();
    static void registerWidgetDuration(int widgetId, double seconds);
    static void unregisterWidgetDuration(int widgetId);

    // Video start offset of an acquisition in seconds (0 when none was set). Safe from any thread.
    static float getAcquisitionOffset(const std::string& acquisition);
    static void setAcquisitionOffset(const std::string& acquisition, float seconds);

    // The pending seek of this panel: NaN means none (a negative time is a real request). Taking it leaves NaN.
    double takeSeekRequest() { return playback.takeSeekRequest(); }
    double peekSeekRequest() const { return playback.peekSeekRequest(); }

    // Tests: called with the path on the thread that opens a chosen file, before it opens it, so that a test
    // can hold an open while the window is drawn. Set and cleared while no open runs.
    void setBeforeOpen(std::function<void(const std::string&)> hook) { beforeOpen = std::move(hook); }

    static std::atomic<double> s_graphTime;
    static std::atomic<bool> s_isPlaying;
    static std::atomic<bool> s_updateGlobalTime;
    static std::atomic<int> s_frameStepCounter;

private:
    static std::unordered_set<OnBoardWidget*> s_activeInstances;
    static std::unordered_map<int, double> s_activeVideoDurations;
    // Written only under s_staticMutex, read on the GUI thread without it.
    static double s_syncedTimelineDuration;
    static std::unordered_map<std::string, float> s_acquisitionOffsets;
    // Guards s_activeInstances and s_activeVideoDurations and is held while seeks are handed out.
    static std::mutex s_staticMutex;
    // Guards s_acquisitionOffsets alone, so decode threads and audio callbacks never wait for a seek.
    static std::mutex s_offsetsMutex;

    // GUI thread, once the open on openThread has ended: the video onto the timeline with its texture,
    // decode thread and sound, or the reason it was refused.
    void finishLoading();
    // Back to no video without touching videoPath; a running open is abandoned first.
    void releaseVideo();

    // --- Window parts -----------------------------------------------------------------------------------------
    void renderChooser();
    void renderVideo();
    void renderAudioOverlay(ImVec2 topLeft);
    // GUI thread: creates the texture for the video's size when a GL context is current (none headless).
    void ensureTexture();
    void deleteTexture();
    // Converts the frame to RGBA and replaces the texture's image with it.
    void updateTexture(const cv::Mat& frame);

    // What a run needs, taken on the GUI thread at the click.
    struct SyncRequest {
        std::string videoPath;
        std::string acquisition;
        std::vector<double> events; // RTD moments on the timeline, data offset included
        float dataOffset = 0.0f;    // the acquisition's data offset when they were read
    };
    // syncThread: the whole alignment; publishes the results, then the state.
    void runAudioSync(SyncRequest request);
    // GUI thread: a running alignment is asked to stop at its next step and waited for.
    void stopAudioSync();
    // GUI thread, when another video is set: a running alignment is stopped, and its state and results go, so
    // "Sync failed." or the matches of the video before never stand beside the new one.
    void forgetAudioSync();
    // The moments the acquisition's "VCU_TS_State" enters 4, in seconds on the timeline.
    std::vector<double> findRtdEvents(const std::string& acquisitionName) const;

    bool videoLoaded = false;
    std::string videoPath;
    // The open of a chosen file. openThread only calls playback.open and then sets openEnded; everything
    // else happens on the GUI thread, which joins it before it touches the playback again.
    std::thread openThread;
    std::function<void(const std::string&)> beforeOpen;
    std::atomic<bool> openEnded{false};
    bool openSucceeded = false; // written by openThread before openEnded
    bool opening = false;
    std::string openError;
    // The length this panel's video has on the shared timeline; a raw stream's grows after the open.
    double registeredDuration = 0.0;
    std::string acquisition;
    unsigned texture = 0;
    // The height the controls below the picture took in the last frame drawn (a guess before the first).
    float controlsHeight = 52.0f;

    // Sound alignment: its state, thread and results survive unloading a video until another is set; the
    // destructor waits for a running alignment before anything else goes.
    std::atomic<int> syncState{0};
    std::thread syncThread;
    std::vector<double> peaks;
    std::vector<double> rtdEvents;
    int matchIndex = -1;
    // The raw recording time of each RTD moment (its timeline time less the data offset at the run).
    std::vector<double> rtdRawEvents;
    // The acquisition the results belong to.
    std::string syncAcquisition;
    // Set by stopAudioSync: a running alignment stops at its next step.
    std::atomic<bool> syncCancel{false};

    // The decoder, its threads and the audio; holds this panel's seek request.
    OnBoardPlayback playback;
};
