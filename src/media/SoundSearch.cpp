#include "SoundSearch.h"

#include "AudioCorrelator.h"
#include "FFmpegAudioExtractor.h"
#include "SampleBlocks.h"

#include <cmath>

SoundSearch::Result SoundSearch::find(const std::string& videoPath, const std::string& soundPath,
                                      const std::function<bool()>& cancelled)
{
    Result result;
    // The video's track stays in blocks, so its silence takes no memory; the sound is a second or so.
    SampleBlocks track;
    int sampleRate = 48000;
    {
        // A track holding more sound than the extractor's limit (an hour) is refused; the pauses between its sound
        // are not counted.
        FFmpegAudioExtractor video;
        video.setShouldStop(cancelled);
        const bool read = video.open(videoPath) && video.readAllSamples(track);
        result.note = video.getError();
        if (!read)
            return result;
        sampleRate = video.getSampleRate();
    }
    std::vector<float> sound;
    {
        FFmpegAudioExtractor reader;
        reader.setShouldStop(cancelled);
        if (!reader.open(soundPath) || !reader.readAllSamples(sound)) {
            result.note = reader.getError();
            return result;
        }
    }
    result.read = true;
    result.times = AudioCorrelator::findCorrelationPeaks(
        track, sound, sampleRate, kThreshold, static_cast<int>(std::lround(kMinDistanceSeconds * sampleRate)),
        cancelled);
    if (cancelled && cancelled())
        result.times.clear();
    return result;
}
