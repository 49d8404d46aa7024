#pragma once
// The pictures a decoder hands out, read back from frame-coded media (TestMedia::frameIndexOf): the number each shows
// and its span, as the tests of where pictures are shown compare them.
#include "FFmpegDecoder.h"
#include "TestMedia.h"

#include <opencv2/core.hpp>

#include <vector>

// A picture read: the number it shows, its span, and whether it is white (the picture an RTD sound is under).
struct Shown {
    int index;
    double seconds, until;
    bool white = false;
};

// Every picture from where the decoder stands to the end.
inline std::vector<Shown> readAll(FFmpegDecoder& decoder)
{
    std::vector<Shown> shown;
    cv::Mat frame;
    double seconds = 0.0, until = 0.0;
    while (decoder.grabFrame(seconds, until))
        if (decoder.retrieveFrame(frame))
            shown.push_back({TestMedia::frameIndexOf(frame), seconds, until, TestMedia::meanGrey(frame) > 250.0});
    return shown;
}
