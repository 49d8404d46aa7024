// Where a video's timeline starts (the first picture shown) when stamps are damaged or leading pictures are never
// shown, the pictures' size and first pictures where the probe did not reach them, the same length for the same
// pictures in every container, and cover pictures, which are no video.
#include "FFmpegAudioExtractor.h"
#include "FFmpegDecoder.h"
#include "FileClock.h"
#include "SoundSearch.h"
#include "DamagedStamps.h"
#include "ShownPictures.h"
#include "TestMedia.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

std::string rtdPath() { return std::string(KELM_SOURCE_DIR) + "/resources/rtd.mp3"; }

// 30 s of 16x16 pictures at 25 a second with B-pictures (a key picture every second), stamped from
// `pictureStart`, and a sound track from 0 that holds the RTD sound 20 s after the first picture, over silence.
// MP4 is written without an edit list; MPEG-TS carries MP2 sound and its stamps start `tsOffset` s on, as a camera's
// clock that runs on from file to file (a stamp moved 60 s earlier stays past 0); the others carry FLAC or AAC.
std::string rtdVideo(const std::string& container, int pictureStart, int tsOffset = 100)
{
    const std::string start = std::to_string(pictureStart);
    const std::string sound = container == "ts" ? "mp2 -b:a 192k" : container == "mp4" ? "aac" : "flac";
    return TestMedia::make(
        "rtd_" + start + (tsOffset != 100 ? "_" + std::to_string(tsOffset) : "") + "." + container,
        "-itsoffset " + start + " -f lavfi -i color=c=black:s=16x16:r=25:d=30 -f lavfi -i " +
            "anullsrc=r=48000:cl=mono:d=" + std::to_string(pictureStart + 30) + " -i '" + rtdPath() +
            "' -filter_complex \"[2:a]aresample=48000,adelay=" + std::to_string((pictureStart + 20) * 1000) +
            "[x];[1:a][x]amix=inputs=2:duration=first:normalize=0[s]\" -map 0:v -map '[s]' -c:v libx264 "
            "-preset ultrafast -bf 2 -g 25 -pix_fmt yuv420p -c:a " +
            sound +
            (container == "mp4"  ? " -use_editlist 0"
             : container == "ts" ? " -output_ts_offset " + std::to_string(tsOffset)
                                 : ""));
}

// rtdVideo(container, 10) with its first `count` pictures in showing order stamped 20 s late, as a damaged Matroska
// cluster time or damaged PES headers leave them.
std::string lateRun(const std::string& container, int count)
{
    const std::string source = rtdVideo(container, 10);
    const std::string file = TestMedia::copy(source, "late_run_" + std::to_string(count) + "." + container);
    const auto packets = damagedstamps::picturePackets(source);
    const std::vector<int64_t> shown = damagedstamps::shownStamps(source);
    for (int m = 0; m < count; ++m) {
        int decoded = 0;
        while (packets.at(static_cast<size_t>(decoded)).first != shown.at(static_cast<size_t>(m)))
            ++decoded;
        if (container == "mkv")
            damagedstamps::matroskaStamp(file, decoded,
                                         static_cast<double>(shown[static_cast<size_t>(m)]) / 1000.0 + 20.0);
        else
            damagedstamps::mpegtsShift(file, decoded, 20.0);
    }
    return file;
}

// One picture's stamp damaged, in each container, where it moves the clock: the timeline still starts with the
// first picture, lasts as long as the pictures, and the RTD sound lies 20 s in, as in the same file undamaged.
// The MP4 whose offset says -20,971 s keeps its whole sound (counted from the damaged stamp, it would pass the hour)
// and shows its first picture at 0, as does the one whose offset says -100 s; the Matroska picture stamped 0 and the
// MPEG-TS one 60 s earlier leave the RTD sound at 20 s. A first picture stamped 10 s late moves nothing either: the
// RTD sound stays at 20 s and the length at 30 s.
TEST(FileClock, OneDamagedPictureStampLeavesTheTimelineWhereThePicturesAgree)
{
    struct Case {
        std::string name, path;
        // Where the decoder shows the pictures of a run at the start is its look-ahead's; the clock's zero shows in the
        // sound.
        bool firstAtZero = true;
        // The length of a run at the start is measured from the end; the clock's zero shows in the sound.
        bool length = true;
    };
    const auto damaged = [](const std::string& name, const std::string& source, auto damage) {
        const std::string file = TestMedia::copy(source, name);
        damage(file);
        return file;
    };
    const Case cases[] = {
        {"MP4 undamaged", rtdVideo("mp4", 0)},
        {"MP4, a composition offset of -100 s",
         damaged("offset_100.mp4", rtdVideo("mp4", 0),
                 [](const std::string& f) { damagedstamps::mp4CompositionOffset(f, 1, -100.0); })},
        {"MP4, a composition offset of -20,971 s",
         damaged("offset_20971.mp4", rtdVideo("mp4", 0),
                 [](const std::string& f) { damagedstamps::mp4CompositionOffset(f, 1, -20971.0); })},
        {"Matroska undamaged, pictures from 10 s", rtdVideo("mkv", 10)},
        {"Matroska, the fourth picture stamped 0",
         damaged("stamped_0.mkv", rtdVideo("mkv", 10),
                 [](const std::string& f) { damagedstamps::matroskaStamp(f, 3, 0.0); })},
        {"MPEG-TS undamaged, pictures from 10 s", rtdVideo("ts", 10)},
        {"MPEG-TS, the sixth picture 60 s earlier",
         damaged("earlier_60.ts", rtdVideo("ts", 10),
                 [](const std::string& f) { damagedstamps::mpegtsShift(f, 5, -60.0); })},
        {"MP4, the first picture's offset 10 s later",
         damaged("first_later.mp4", rtdVideo("mp4", 0),
                 [](const std::string& f) { damagedstamps::mp4CompositionOffset(f, 0, 10.0, true); })},
        {"Matroska, the first picture stamped 10 s later",
         damaged("first_later.mkv", rtdVideo("mkv", 10),
                 [](const std::string& f) { damagedstamps::matroskaStamp(f, 0, 20.0); })},
        {"MPEG-TS, the first picture 10 s later",
         damaged("first_later.ts", rtdVideo("ts", 10),
                 [](const std::string& f) { damagedstamps::mpegtsShift(f, 0, 10.0); })},
        // In line with the pictures after it, but far before them and all the sound. An MPEG-TS stamp more than a
        // minute before the sound is read by the library as its clock wrapped, a day and more late: out of line
        // with the pictures, and met again by the walk that measures the length from the file's start.
        {"MP4, the first picture's offset 1,000 s earlier",
         damaged("first_1000_early.mp4", rtdVideo("mp4", 0),
                 [](const std::string& f) { damagedstamps::mp4CompositionOffset(f, 0, -1000.0, true); })},
        {"MP4, the first picture's offset 4,000 s earlier",
         damaged("first_4000_early.mp4", rtdVideo("mp4", 0),
                 [](const std::string& f) { damagedstamps::mp4CompositionOffset(f, 0, -4000.0, true); })},
        {"MPEG-TS, the first picture 1,000 s earlier",
         damaged("first_1000_early.ts", rtdVideo("ts", 10, 5000),
                 [](const std::string& f) { damagedstamps::mpegtsShift(f, 0, -1000.0); })},
        {"MPEG-TS, the first picture 4,000 s earlier",
         damaged("first_4000_early.ts", rtdVideo("ts", 10, 5000),
                 [](const std::string& f) { damagedstamps::mpegtsShift(f, 0, -4000.0); })},
        // Within a minute of the sound, the library reads the stamp as it is: the first picture is in line with the
        // rest, and only its distance from them and the sound tells it damaged.
        {"MPEG-TS, the first picture 30 s earlier",
         damaged("first_30_early.ts", rtdVideo("ts", 10),
                 [](const std::string& f) { damagedstamps::mpegtsShift(f, 0, -30.0); })},
        {"Matroska, the first 10 pictures 20 s late", lateRun("mkv", 10), false, false},
        {"Matroska, the first 30 pictures 20 s late", lateRun("mkv", 30), false, false},
        {"MPEG-TS, the first 10 pictures 20 s late", lateRun("ts", 10), false, false},
        {"MPEG-TS, the first 30 pictures 20 s late", lateRun("ts", 30), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(c.path)) << decoder.getError();
        if (c.length) {
            EXPECT_NEAR(decoder.getDuration(), 30.0, 0.002);
        }
        cv::Mat picture;
        double seconds = -1.0;
        ASSERT_TRUE(decoder.readFrame(picture, seconds));
        if (c.firstAtZero) {
            EXPECT_NEAR(seconds, 0.0, 0.002);
            ASSERT_TRUE(decoder.readFrame(picture, seconds));
            EXPECT_NEAR(seconds, 0.04, 0.002) << "the picture after it";
        }

        // The sound is kept whole, from the first picture on.
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(c.path)) << extractor.getError();
        std::vector<float> samples;
        EXPECT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
        EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, 30.0, 0.05);
        // Each file's sound is searched, whatever the one before gave.
        const SoundSearch::Result found = SoundSearch::find(c.path, rtdPath(), {});
        EXPECT_TRUE(found.read) << found.note;
        EXPECT_EQ(found.note, "");
        EXPECT_EQ(found.times.size(), 1u);
        if (!found.times.empty()) {
            EXPECT_NEAR(found.times[0], 20.0, 0.05);
        }
    }
}

// The rule on its own, on stamps in milliseconds (a picture every 40 ms) given in decoding order, in a stream that
// reorders two pictures. Pictures far apart in order are honest (a time-lapse start, a stall, a slow start): their
// first pictures set the zero, however many seconds lie between them and the pictures after. A first picture stamped
// late, 0.5 s or 20 s, leaves the zero at the stamps of the pictures after it.
TEST(FileClock, TheZeroIsTheEarliestStampThePicturesShownAgreeOn)
{
    using P = FileClock::Picture;
    struct Case {
        std::string name;
        std::vector<P> pictures;
        int64_t zero;
        int reordered = 2;
        // The sound's first stamp; none without sound.
        int64_t sound = AV_NOPTS_VALUE;
    };
    // Key picture, then B-pictures shown before the P-picture decoded ahead of them, `step` apart.
    const auto reordered = [](int64_t from, int count, int64_t step = 40) {
        std::vector<P> v{{from, true, false}};
        for (int i = 1; i + 2 < count; i += 3) {
            v.push_back({from + step * (i + 2), false, false});
            v.push_back({from + step * i, false, false});
            v.push_back({from + step * (i + 1), false, false});
        }
        return v;
    };
    const auto with = [](std::vector<P> v, size_t at, P p) {
        v[at] = p;
        return v;
    };
    // `first` (decoding order) followed by reordered pictures from `from`.
    const auto then = [&](std::vector<P> first, int64_t from, int count) {
        std::vector<P> rest = reordered(from, count);
        rest[0].key = false;
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    // Without reordering: stamps as given, the first a key picture.
    const auto inOrder = [](std::vector<int64_t> stamps) {
        std::vector<P> v;
        for (const int64_t s : stamps)
            v.push_back({s, v.empty(), false});
        return v;
    };
    const std::vector<P> plain = reordered(1000, 16);
    std::vector<P> variable{{0, true, false}};
    for (int i = 1; i < 16; ++i)
        variable.push_back({900 + 33 * i, false, false});
    std::vector<P> leading{{2000, true, false}, {1920, false, false}, {1960, false, false}};
    for (int i = 1; i < 14; ++i)
        leading.push_back({2000 + 40 * i, false, false});
    std::vector<P> cut{{500, true, true}, {540, false, true}};
    for (int i = 0; i < 16; ++i)
        cut.push_back({580 + 40 * i, false, false});
    const std::vector<P> fewPictures{{0, true, false}, {10000, false, false}};
    // The first `count` pictures in showing order of `v` (from 1000, 40 apart) stamped `late` later.
    const auto runLate = [](std::vector<P> v, int count, int64_t late) {
        for (P& p : v)
            if (p.stamp < 1000 + 40 * count)
                p.stamp += late;
        return v;
    };
    // A key picture, then `groups` of a reference picture 9 on and the 8 B-pictures shown before it (the middle one a
    // reference, decoded first), as a slow preset writes them: the stream's header says 2 are reordered.
    const auto pyramid = [](int groups) {
        std::vector<P> v{{1000, true, false}};
        for (int g = 0; g < groups; ++g) {
            const int64_t from = 1000 + 360 * g;
            for (const int b : {9, 4, 1, 2, 3, 5, 6, 7, 8})
                v.push_back({from + 40 * b, false, false});
        }
        return v;
    };
    // The same, its last group read only in part: the reference picture and three of its B-pictures.
    std::vector<P> pyramidInPart = pyramid(2);
    for (const int b : {9, 4, 1, 2})
        pyramidInPart.push_back({1720 + 40 * b, false, false});
    // Key pictures at 0 and 13 (in 40 ms) among reordered B-pictures, the first key picture and picture 25 stamped
    // 20 s late.
    std::vector<P> twoKeysDamaged;
    for (const int shown : {0,  3,  1,  2,  6,  4,  5,  9,  7,  8,  12, 10, 11, 13, 16, 14,
                            15, 19, 17, 18, 22, 20, 21, 25, 23, 24, 28, 26, 27, 31, 29, 30})
        twoKeysDamaged.push_back(
            {1000 + 40 * shown + (shown == 0 || shown == 25 ? 20000 : 0), shown == 0 || shown == 13, false});
    const std::vector<int64_t> inOrder13s = [] {
        std::vector<int64_t> v;
        for (int i = 0; i < 320; ++i)
            v.push_back(1000 + 40 * i);
        return v;
    }();
    const Case cases[] = {
        {"reordered B-pictures", plain, 1000},
        {"a B-picture stamped 100 s early", with(plain, 2, {1000 - 100000, false, false}), 1000},
        {"a B-picture stamped a reordering early", with(plain, 2, {1000 - 80, false, false}), 1000},
        {"the key picture stamped 60 s late", with(plain, 0, {1000 + 60000, true, false}), 1000},
        {"the key picture stamped 0.5 s late", with(plain, 0, {1000 + 500, true, false}), 1000},
        {"the key and the P-picture after it stamped 20 s late",
         with(with(plain, 0, {21000, true, false}), 1, {21120, false, false}), 1000},
        {"two pictures stamped 20 s late, without reordering",
         inOrder({21000, 21040, 1080, 1120, 1160, 1200, 1240, 1280, 1320, 1360}), 1000, 0},
        {"a P-picture stamped 10 s late", with(plain, 4, {11240, false, false}), 1000},
        // Honest: the same order, whatever lies between.
        {"a key picture 60 s before the next ones (a camera that stalls after its first picture)",
         with(plain, 0, {1000 - 60000, true, false}), 1000 - 60000},
        {"a time-lapse start: pictures 2.5 s apart, then 30 a second from 10 s",
         then({{0, true, false}, {7500, false, false}, {2500, false, false}, {5000, false, false}}, 10000, 13), 0},
        {"pictures 3 s apart", reordered(0, 16, 3000), 0},
        {"four pictures, then none for 5 s", then(reordered(0, 4), 5120, 13), 0},
        {"a phone's slow start: pictures 1 s apart, then 25 a second from 5 s", then(reordered(0, 4, 1000), 5000, 13),
         0},
        {"a first picture 0.9 s before the next ones", variable, 0},
        {"an open group's leading pictures", leading, 2000},
        {"pictures kept before a cut only to be decoded", cut, 580},
        {"two pictures 10 s apart", fewPictures, 0},
        {"no picture", {}, AV_NOPTS_VALUE},
        // The sound votes on a first picture far before all the others: beside it, the start is honest (a stall);
        // far after it, the picture is damaged and shown a period before the next.
        {"the key picture 1,000 s early, the sound from the next pictures",
         with(plain, 0, {1000 - 1000000, true, false}), 1000, 2, 1000},
        {"the key picture 1,000 s early, without reordering, the sound from the next pictures",
         inOrder({-999000, 1040, 1080, 1120, 1160, 1200, 1240, 1280, 1320, 1360}), 1000, 0, 1000},
        {"the key picture 4,000 s early, the sound from 5 s before the next pictures",
         with(plain, 0, {1000 - 4000000, true, false}), 1000, 2, 1000 - 5000},
        {"a camera that stalls after its first picture, the sound from it", with(plain, 0, {1000 - 60000, true, false}),
         1000 - 60000, 2, 1000 - 60000},
        {"a time-lapse start, the sound from its first picture",
         then({{0, true, false}, {7500, false, false}, {2500, false, false}, {5000, false, false}}, 10000, 13), 0, 2,
         0},
        {"a first picture 9 s before the next ones and the sound", with(plain, 0, {1000 - 9000, true, false}),
         1000 - 9000, 2, 1000},
        {"one picture far before the sound", {{-1000000, true, false}}, -1000000, 2, 0},
        // A run stamped alike late at the start is outweighed by the honest pictures after it, whatever its length up
        // to the sound's look-ahead; it is shown before them, a period for each of its pictures.
        {"the first 10 pictures stamped 20 s late", runLate(reordered(1000, 320), 10, 20000), 1000},
        {"the first 30 pictures stamped 20 s late", runLate(reordered(1000, 320), 30, 20000), 1000},
        {"the first 6 s of pictures stamped 20 s late", runLate(reordered(1000, 320), 150, 20000), 1000},
        // Pictures without a stamp (Matroska's stamped before 0) are shown among the others, as damaged ones.
        {"the key picture and the P-picture after it without a stamp",
         with(with(plain, 0, {AV_NOPTS_VALUE, true, false}), 1, {AV_NOPTS_VALUE, false, false}), 1000},
        {"the first 30 pictures stamped 20 s late, without reordering", runLate(inOrder(inOrder13s), 30, 20000), 1000,
         0},
        // Reference pictures reordered deeper than the header says pass 8 pictures each: out of line with them, yet
        // shown in their places, never before the first picture.
        {"a pyramid of 8 B-pictures", pyramid(3), 1000},
        {"a pyramid of 8 B-pictures, its last group read only in part", pyramidInPart, 1000},
        {"a pyramid of 8 B-pictures, its key picture stamped 20 s late", with(pyramid(3), 0, {21000, true, false}),
         1000},
        // A picture decoded after the first believed key picture is shown after it, in the place it leaves empty.
        {"the key picture and a picture after the next key picture stamped 20 s late", twoKeysDamaged, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileClock::agreedZero(c.pictures.data(), static_cast<int>(c.pictures.size()), c.reordered,
                                        FileClock::Around{1000, c.sound}),
                  c.zero);
    }
}

// The same pictures last as long in every container: an MPEG-TS packet carries no duration (the demuxer guesses
// half a picture's), and a seek near its end lands after the picture shown last: it lasts 30 s all the same, to
// 2 ms (not 29.94 s, a period and more short).
TEST(FileClock, TheSamePicturesLastAsLongInEveryContainer)
{
    for (const std::string container : {"mp4", "mkv", "ts"}) {
        SCOPED_TRACE(container);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(rtdVideo(container, 0))) << decoder.getError();
        EXPECT_NEAR(decoder.getDuration(), 30.0, 0.002);
    }
}

// The sound read from `path`, in seconds; -1 when it cannot be read.
double soundSeconds(const std::string& path)
{
    FFmpegAudioExtractor extractor;
    std::vector<float> samples;
    if (!extractor.open(path) || !extractor.readAllSamples(samples))
        return -1.0;
    return static_cast<double>(samples.size()) / 48000.0;
}

// Honest pictures reordered deeper than the stream's header says (a pyramid of 8 B-pictures where it says 2): in
// every container each picture is shown at its own time from 0, the video lasts its 20 s, and its sound is kept
// from the first picture. (The reference pictures counted as damaged ones shown before the first picture started
// every picture and the sound 0.08 s late, and the video lasted 20.08 s.)
TEST(FileClock, PicturesReorderedDeeperThanTheHeaderSaysStartAtTheFirstPicture)
{
    for (const std::string container : {"mp4", "mkv", "ts"}) {
        SCOPED_TRACE(container);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(TestMedia::pyramid(container))) << decoder.getError();
        EXPECT_NEAR(decoder.getDuration(), 20.0, 0.002);
        const std::vector<Shown> shown = readAll(decoder);
        ASSERT_EQ(shown.size(), 500u);
        int wrong = 0;
        for (size_t i = 0; i < shown.size() && wrong < 3; ++i)
            if (shown[i].index != static_cast<int>(i % 256) || std::abs(shown[i].seconds - 0.04 * i) > 0.002) {
                ++wrong;
                ADD_FAILURE() << "picture " << i << ": picture " << shown[i].index << " at " << shown[i].seconds
                              << " s";
            }
        // AAC's blocks of 1,024 samples leave the sound up to 21 ms longer.
        EXPECT_NEAR(soundSeconds(TestMedia::pyramid(container)), 20.0, 0.025);
    }
}

// A video cut by stream copy starts its pictures at the next key picture, 10 s after its sound: as MP4 (an edit list
// the cut starts) and as MPEG-TS it shows its first picture at 0, lasts as long as its pictures (50 s), and keeps its
// sound from the first picture.
TEST(FileClock, ACutByStreamCopyStartsAtItsFirstPictureInEveryContainer)
{
    for (const std::string container : {"mp4", "ts"}) {
        SCOPED_TRACE(container);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(TestMedia::cutByCopy(container))) << decoder.getError();
        EXPECT_NEAR(decoder.getDuration(), 50.0, 0.002);
        cv::Mat picture;
        double seconds = -1.0;
        ASSERT_TRUE(decoder.readFrame(picture, seconds));
        EXPECT_NEAR(seconds, 0.0, 0.002);
        ASSERT_TRUE(decoder.readFrame(picture, seconds));
        EXPECT_NEAR(seconds, 1.0 / 24.0, 0.002) << "the picture after it";
        EXPECT_NEAR(soundSeconds(TestMedia::cutByCopy(container)), 50.0, 0.025);
    }
}

// A video without sound is read by seconds of pictures (12.5 s), as a damaged run at its start may be long. Its first
// picture stamped 0.5 s late is out of line with the 12 pictures it passes, outweighed by them though not by the
// 150 after them: the timeline still starts with it, at 0, and every picture after it keeps its time.
TEST(FileClock, AFirstPictureALittleLateAmongManyIsJudgedByItsNearestPictures)
{
    const std::string file = TestMedia::copy(TestMedia::keyGroups(25, 20, 25, "mp4"), "first_half_late.mp4");
    damagedstamps::mp4CompositionOffset(file, 0, 0.5, true);
    FFmpegDecoder decoder;
    ASSERT_TRUE(decoder.open(file)) << decoder.getError();
    EXPECT_NEAR(decoder.getDuration(), 20.0, 0.002);
    const std::vector<Shown> shown = readAll(decoder);
    ASSERT_EQ(shown.size(), 500u);
    EXPECT_NEAR(shown[0].seconds, 0.0, 0.002);
    int wrong = 0;
    for (size_t i = 1; i < shown.size() && wrong < 3; ++i)
        if (shown[i].index != static_cast<int>(i % 256) || std::abs(shown[i].seconds - 0.04 * i) > 0.002) {
            ++wrong;
            ADD_FAILURE() << "picture " << i << ": picture " << shown[i].index << " at " << shown[i].seconds << " s";
        }
}

// An MPEG-TS whose sound leads its pictures by longer than the probe reads (130 s here, of little sound) opens
// with its pictures' size and rate, found by the read of its first pictures; one whose picture stream has no
// packet at all is refused, saying so.
TEST(FileClock, PicturesThatTheProbeDidNotReachGiveTheirSizeAndAStreamWithoutPicturesIsRefused)
{
    const std::string lead =
        TestMedia::make("lead_130.ts", "-itsoffset 130 -f lavfi -i color=c=black:s=32x16:r=25:d=2 -f lavfi -i "
                                       "anullsrc=r=8000:cl=mono:d=132 -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
                                       "-bf 2 -pix_fmt yuv420p -c:a mp2 -b:a 32k");
    {
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(lead)) << decoder.getError();
        EXPECT_EQ(decoder.getWidth(), 32);
        EXPECT_EQ(decoder.getHeight(), 16);
        EXPECT_NEAR(decoder.getFPS(), 25.0, 1e-9);
        EXPECT_NEAR(decoder.getDuration(), 2.0, 0.002);
        cv::Mat picture;
        double seconds = -1.0;
        ASSERT_TRUE(decoder.readFrame(picture, seconds));
        EXPECT_EQ(picture.size(), cv::Size(32, 16));
        EXPECT_NEAR(seconds, 0.0, 0.002);
        // A seek into the pictures finds their key picture, not the end of the file.
        ASSERT_TRUE(decoder.seek(1.5));
        ASSERT_TRUE(decoder.readFrame(picture, seconds));
        EXPECT_NEAR(seconds, 0.0, 0.002);
    }
    // The picture stream is declared, and every picture is filtered out before it is coded.
    const std::string none =
        TestMedia::make("no_pictures.ts", "-f lavfi -i anullsrc=r=48000:cl=mono:d=10 -f lavfi -i "
                                          "color=c=black:s=16x16:r=25:d=1 -map 1:v -map 0:a -vf select=0 -c:v libx264 "
                                          "-c:a mp2 -f mpegts");
    FFmpegDecoder decoder;
    EXPECT_FALSE(decoder.open(none));
    EXPECT_EQ(decoder.getError(), "its picture stream holds no pictures");
}

// Such a file is read again from its start once the first pictures have been read for their size: found by the
// pictures' stamps, their first key picture may not be found at all. At 1 picture a second with B-pictures the
// decoding stamps start 2 s before the first picture, and a seek back to a second before it lands past the first key
// picture: the first group (10 s) is shown all the same.
TEST(FileClock, PicturesThatTheProbeDidNotReachAreAllShownFromTheFirst)
{
    // The same pictures without the sound before them: the B-pictures alone put the first decoding stamp 2 s
    // before the first picture, and a seek back to 0 is to find the first group there too.
    for (const std::string& file : {TestMedia::slowPicturesAfterLongSound(), TestMedia::keyGroups(1, 20, 10, "ts")}) {
        SCOPED_TRACE(file);
        FFmpegDecoder decoder;
        ASSERT_TRUE(decoder.open(file)) << decoder.getError();
        EXPECT_NEAR(decoder.getFPS(), 1.0, 1e-9);
        cv::Mat picture;
        double seconds = -1.0;
        int shown = 0;
        while (decoder.readFrame(picture, seconds)) {
            ASSERT_NEAR(seconds, shown, 0.002) << "picture " << shown;
            ASSERT_EQ(TestMedia::frameIndexOf(picture), shown);
            ++shown;
        }
        EXPECT_EQ(shown, 20);
        ASSERT_TRUE(decoder.seek(0.0));
        ASSERT_TRUE(decoder.readFrame(picture, seconds));
        EXPECT_NEAR(seconds, 0.0, 0.002);
        EXPECT_EQ(TestMedia::frameIndexOf(picture), 0);
    }
}

// A cover picture (the art of an MP3 or an m4a) has no time of its own and is no video: opened as one, the file
// says it has no picture stream, and its sound is read whole.
TEST(FileClock, ACoverPictureIsNoVideo)
{
    const std::string art = TestMedia::make("art.png", "-f lavfi -i color=c=red:s=32x32 -frames:v 1");
    for (const std::string& file :
         {TestMedia::make("cover.mp3", "-f lavfi -i sine=f=1000:d=1 -i '" + art +
                                           "' -map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v attached_pic"),
          TestMedia::make("cover.m4a", "-f lavfi -i sine=f=1000:d=1 -i '" + art +
                                           "' -map 0:a -map 1:v -c:a aac -c:v mjpeg -disposition:v attached_pic")}) {
        SCOPED_TRACE(file);
        FFmpegDecoder decoder;
        EXPECT_FALSE(decoder.open(file));
        EXPECT_EQ(decoder.getError(), "no picture stream");
        FFmpegAudioExtractor extractor;
        ASSERT_TRUE(extractor.open(file)) << extractor.getError();
        std::vector<float> samples;
        ASSERT_TRUE(extractor.readAllSamples(samples)) << extractor.getError();
        EXPECT_NEAR(static_cast<double>(samples.size()) / 48000.0, 1.0, 0.05);
    }
}

} // namespace
