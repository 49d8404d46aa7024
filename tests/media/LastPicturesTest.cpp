// How videos end, the same in every container: last pictures seconds apart (a camera stopped late, a slow end) are
// shown at their stamps while the sound goes on to them, a picture alone lasts as long as its sound, and a last
// picture stamped past all the sound and out of line with the pictures before it is shown in its place.
#include "DamagedStamps.h"
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "ShownPictures.h"
#include "TestMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Frame-coded pictures at 30 a second stamped by `ticks` (30ths of a second, TestMedia::retimed) with a tone from 0
// to `soundSeconds`; `damaged` >= 0: that picture's stamp is moved 20 s late in the file's own bytes.
struct End {
    std::string kind;
    int pictures;
    const char* ticks;
    int64_t (*stamp)(int n);
    double soundSeconds;
    int damaged;
    // The video's length, and how near to it (a length the sound gives ends with its last packet).
    double length, near;
    int keySpacing = 30;
};

// "slow end": 301 pictures at 30 a second, then the last one or two 10 s apart, in a group of 300 pictures (an
// MPEG-TS is sought by decoding stamps, which go on at 30 a second), the sound going on to the end.
int64_t slowEnd(int n) { return n < 301 ? n : 300 * n - 89700; }
int64_t steady(int n) { return n; }

const End kEnds[] = {
    {"slow_end_2", 302, "if(lt(N\\,301)\\,N\\,300*N-89700)", slowEnd, 601 / 30.0, -1, 601 / 30.0, 2e-3, 300},
    {"slow_end_3", 303, "if(lt(N\\,301)\\,N\\,300*N-89700)", slowEnd, 901 / 30.0, -1, 901 / 30.0, 2e-3, 300},
    {"one_picture", 1, "N", steady, 10.0, -1, 10.0, 0.03},
    {"late_last", 61, "N", steady, 61 / 30.0, 60, 61 / 30.0, 2e-3},
    {"late_before_the_last", 61, "N", steady, 61 / 30.0, 59, 61 / 30.0, 2e-3},
};

std::string made(const End& e, const std::string& container)
{
    const std::string honest =
        TestMedia::retimed("ends_" + e.kind, e.pictures, e.ticks, e.soundSeconds, container, e.keySpacing);
    if (e.damaged < 0)
        return honest;
    const std::string file = TestMedia::copy(honest, "ends_" + e.kind + "_damaged." + container);
    const int decoded = damagedstamps::decodedAs(file, e.damaged);
    if (container == "mp4")
        damagedstamps::mp4CompositionOffset(file, decoded, 20.0, true);
    else if (container == "ts")
        damagedstamps::mpegtsShift(file, decoded, 20.0);
    else
        damagedstamps::matroskaStamp(file, decoded, e.stamp(e.damaged) / 30.0 + 20.0);
    return file;
}

// Every picture is shown at its stamp (a damaged one between its neighbours), each lasting until the next one's, the
// last until the video's end, after a seek too; the length is the same in every container and the sound is kept whole.
TEST(LastPictures, EveryContainerShowsTheLastPicturesAndKeepsTheSound)
{
    for (const End& e : kEnds)
        for (const std::string container : {"mp4", "mkv", "ts"}) {
            SCOPED_TRACE(e.kind + " in " + container);
            const std::string file = made(e, container);
            FFmpegDecoder decoder;
            ASSERT_TRUE(decoder.open(file)) << decoder.getError();
            EXPECT_NEAR(decoder.getDuration(), e.length, e.near);
            const std::vector<Shown> shown = readAll(decoder);
            const auto stamp = [&](int n) { return static_cast<double>(e.stamp(n)) / 30.0; };
            int picture = 0, wrong = 0;
            for (size_t k = 0; k < shown.size(); ++k, ++picture) {
                const Shown& s = shown[k];
                // A damaged picture is shown in its place or not at all (MP4 leaves out a picture past its edit).
                if (picture == e.damaged && s.index != picture % 256)
                    ++picture;
                const bool at = picture == e.damaged
                                    ? s.seconds > stamp(picture - 1) && s.seconds < stamp(picture) + 1.5 / 30.0
                                    : std::fabs(s.seconds - stamp(picture)) < 1e-3;
                const bool last = k + 1 == shown.size();
                const double next = last ? e.length : shown[k + 1].seconds;
                if ((s.index != picture % 256 || !at || std::fabs(s.until - next) > (last ? e.near : 1e-9)) &&
                    ++wrong <= 3)
                    ADD_FAILURE() << "picture " << picture << " stamped " << stamp(picture) << " s: picture " << s.index
                                  << " from " << s.seconds << " s to " << s.until << " s";
            }
            EXPECT_EQ(picture + (picture == e.damaged ? 1 : 0), e.pictures);
            EXPECT_EQ(wrong, 0);
            // A seek into the last picture's span shows it, as the decode from the start does.
            ASSERT_FALSE(shown.empty());
            const double t = (shown.back().seconds + e.length) / 2.0;
            ASSERT_TRUE(decoder.seek(t));
            Shown sought{-1, 0.0, 0.0};
            bool found = false;
            while (!found && decoder.grabFrame(sought.seconds, sought.until))
                found = sought.until > t;
            cv::Mat frame;
            ASSERT_TRUE(found && decoder.retrieveFrame(frame));
            EXPECT_EQ(TestMedia::frameIndexOf(frame), shown.back().index);
            EXPECT_NEAR(sought.seconds, shown.back().seconds, 1e-9);

            FFmpegAudioExtractor extractor;
            ASSERT_TRUE(extractor.open(file)) << extractor.getError();
            std::vector<float> samples;
            ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
            EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, e.soundSeconds, 0.1);
        }
}


} // namespace
