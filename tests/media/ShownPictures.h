#pragma once
// The pictures a decoder hands out, read back from frame-coded media (TestMedia::frameIndexOf): the number each shows
// and its span, as the tests of where pictures are shown compare them; the white pictures an RTD sound is under; and
// the check that seeks, and play on from a seek, show what the decode from the start showed at the same times.
#include "FFmpegDecoder.h"
#include "TestMedia.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

// A picture read: the number it shows, its span, and whether it is white (the picture an RTD sound is under).
struct Shown {
    int index;
    double seconds, until;
    bool white = false;
};

inline Shown shownOf(const cv::Mat& frame, double seconds, double until)
{
    return {TestMedia::frameIndexOf(frame), seconds, until, TestMedia::meanGrey(frame) > 250.0};
}

// Every picture from where the decoder stands to the end.
inline std::vector<Shown> readAll(FFmpegDecoder& decoder)
{
    std::vector<Shown> shown;
    cv::Mat frame;
    double seconds = 0.0, until = 0.0;
    while (decoder.grabFrame(seconds, until))
        if (decoder.retrieveFrame(frame))
            shown.push_back(shownOf(frame, seconds, until));
    return shown;
}

// The times of the white pictures of the video at `path`, on its timeline.
inline std::vector<double> whitePictures(const std::string& path)
{
    std::vector<double> times;
    FFmpegDecoder decoder;
    if (!decoder.open(path)) {
        ADD_FAILURE() << decoder.getError();
        return times;
    }
    for (const Shown& s : readAll(decoder))
        if (s.white)
            times.push_back(s.seconds);
    return times;
}

// The same picture at the same time (the times to a microsecond: a seek must not move a picture at all).
inline bool sameShown(const Shown& a, const Shown& b)
{
    return a.index == b.index && a.white == b.white && std::fabs(a.seconds - b.seconds) < 1e-6;
}

// Of the pictures read from the start, the one shown at `t`: the first whose span reaches past it.
inline size_t shownAt(const std::vector<Shown>& fromTheStart, double t)
{
    size_t n = 0;
    while (n + 1 < fromTheStart.size() && fromTheStart[n].until <= t + 1e-6)
        ++n;
    return n;
}

// The picture a seek to `t` shows, as the panel's seek does: decoded on from where the seek lands to the first
// picture whose span reaches past `t`. Its index is -1 where the seek fails or no picture reaches `t`.
inline Shown shownAfterSeek(FFmpegDecoder& decoder, double t)
{
    Shown s{-1, 0.0, 0.0};
    if (!decoder.seek(t))
        return s;
    cv::Mat frame;
    while (decoder.grabFrame(s.seconds, s.until))
        if (s.until > t + 1e-6)
            return decoder.retrieveFrame(frame) ? shownOf(frame, s.seconds, s.until) : s;
    return s;
}

// How many of 100 seeks, to `from` + i `step` seconds, show another picture, or the same at another time, than the
// decode from the start (`fromTheStart`) shows there; the first three are reported.
inline int seeksDisagreeing(FFmpegDecoder& decoder, const std::vector<Shown>& fromTheStart, double from, double step)
{
    if (fromTheStart.empty()) {
        ADD_FAILURE() << "no picture from the start";
        return 100;
    }
    int wrong = 0;
    for (int i = 0; i < 100; ++i) {
        const double t = from + i * step;
        const Shown s = shownAfterSeek(decoder, t);
        const Shown& expected = fromTheStart[shownAt(fromTheStart, t)];
        if (!sameShown(s, expected) && ++wrong <= 3)
            ADD_FAILURE() << "seek to " << t << " s: picture " << s.index << (s.white ? " (white)" : "") << " at "
                          << s.seconds << " s, from the start picture " << expected.index
                          << (expected.white ? " (white)" : "") << " at " << expected.seconds << " s";
    }
    return wrong;
}

// How many pictures played on from a seek to `from` differ from those the decode from the start shows from there, a
// picture that one has and the other lacks counted too; the first three are reported.
inline int playedDisagreeing(FFmpegDecoder& decoder, const std::vector<Shown>& fromTheStart, double from)
{
    if (!decoder.seek(from)) {
        ADD_FAILURE() << "seek to " << from << " s failed";
        return 1;
    }
    std::vector<Shown> played = readAll(decoder);
    std::erase_if(played, [&](const Shown& s) { return s.until <= from + 1e-6; });
    const size_t first = shownAt(fromTheStart, from);
    const size_t expected = fromTheStart.size() - first;
    int wrong = 0;
    for (size_t n = 0; n < played.size() && first + n < fromTheStart.size(); ++n)
        if (!sameShown(played[n], fromTheStart[first + n]) && ++wrong <= 3)
            ADD_FAILURE() << "played picture " << n << ": " << played[n].index << " at " << played[n].seconds
                          << " s, from the start " << fromTheStart[first + n].index << " at "
                          << fromTheStart[first + n].seconds << " s";
    if (played.size() != expected)
        ADD_FAILURE() << "played " << played.size() << " pictures from " << from << " s, from the start " << expected;
    return wrong + static_cast<int>(played.size() > expected ? played.size() - expected : expected - played.size());
}
