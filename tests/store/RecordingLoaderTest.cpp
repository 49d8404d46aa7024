// Recording loader: every format loads beside the live data and reads back point for point; damaged
// and hostile files leave no acquisition, no new signal and no buffer behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <matio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <set>
#include <cstdio>
#include <cstring>
#include <optional>
#include <limits>

#include "DataStore.h"
#include "FifoUnblocker.h"
#include "GzipText.h"
#include "MatlabReader.h"
#include "RecordingFiles.h"
#include "StoreFixture.h"

using recfiles::P;

namespace {

std::vector<DataPoint> pointsOf(DataStore& store, const std::string& signal, const std::string& acq)
{
    std::vector<DataPoint> out;
    SimpleDataSignal* s = store.getSignalByName(signal);
    DataBuffer* b = s ? s->getDataBufferReference(acq) : nullptr;
    if (!b)
        return out;
    const FragmentedBuffer w = b->getFullBuffer(nullptr);
    for (int i = 0; i < w.count1; ++i)
        out.push_back(w.first[i]);
    for (int i = 0; i < w.count2; ++i)
        out.push_back(w.base[i]);
    return out;
}

// Nothing of a failed load may remain: no name, no signal the load would have made, no buffer.
void expectNothingLoaded(DataStore& store, const std::string& path, size_t plainBefore, size_t complexBefore)
{
    EXPECT_EQ(store.getLoadedAcquisitions().count(path), 0u) << path;
    EXPECT_EQ(store.getSimpleDataSignals().size(), plainBefore) << path;
    EXPECT_EQ(store.getComplexDataSignals().size(), complexBefore) << path;
    for (auto& [name, s] : store.getSimpleDataSignals())
        EXPECT_EQ(s->getDataBufferReference(path), nullptr) << name << " in " << path;
    for (auto& [name, s] : store.getComplexDataSignals())
        EXPECT_FALSE(s->hasDataBuffer(path)) << name;
}

class Recordings : public ::testing::Test {
protected:
    recfiles::TempFolder dir;
    StoreFixture fx; // plain signals A, B, AB with DBC descriptions (factor 1)
    DataStore& store = fx.store;
};

TEST_F(Recordings, CsvFieldsTimesAndRaws)
{
    SimpleDataSignal* flags = fx.addPlain("Flags");
    flags->setIsBitmap(true);
    const std::string path = dir.file("rec.csv");
    recfiles::writeFile(path,
                        "Timestamp,A,New,Flags\n"
                        "12.345,1.5,-3.7,4294967295\n"
                        "13.5,7,7.9,5\n"
                        "14.000,2,1e3,6"); // no final line end: read all the same
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);

    const auto a = pointsOf(store, "A", path);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].time, 345.0f / 1000.0f + 12.0f);
    EXPECT_EQ(a[0].value, 1.5f);
    EXPECT_EQ(a[0].raw, static_cast<uint32_t>(fx.signal("A")->getSignal()->physToRaw(1.5))); // DBC conversion
    EXPECT_EQ(a[1].time, 13.5f) << "the digits after the point are a decimal fraction, not milliseconds";
    EXPECT_EQ(a[2].time, 14.0f);
    EXPECT_EQ(a[2].value, 2.0f);

    const auto n = pointsOf(store, "New", path);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].value, -3.7f);
    EXPECT_EQ(n[0].raw, 4294967293u);
    EXPECT_EQ(n[1].raw, 7u);
    EXPECT_EQ(n[2].value, 1000.0f);
    EXPECT_EQ(store.getSignalByName("New")->getSignal(), nullptr);

    const auto f = pointsOf(store, "Flags", path);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].raw, 4294967295u);
    EXPECT_EQ(f[0].value, 4294967296.0f);

    // Signals absent from the file get an empty buffer; the newest point of each column is its real
    // newest point.
    EXPECT_TRUE(store.getSignalByName("B")->isBufferEmpty(path));
    EXPECT_NE(store.getSignalByName("B")->getDataBufferReference(path), nullptr);
    EXPECT_EQ(store.getSignalByName("New")->getDataPointAt(path, -1.0f, nullptr).value, 1000.0f);

    // Already loaded: the file on disk changing makes no difference.
    recfiles::writeFile(path, "Timestamp,A\n1.000,99\n");
    store.loadAcquisition(path);
    EXPECT_EQ(pointsOf(store, "A", path).size(), 3u);
}

TEST_F(Recordings, CsvBadLinesAndCellsStayInTheirColumns)
{
    const std::string path = dir.file("bad.csv");
    recfiles::writeFile(path,
                        "Timestamp,X,Y,Z\r\n"
                        "1.000,1,2,3\r\n"
                        "2.000,1,\n"          // Y empty, Z missing
                        "\n"                  // empty line
                        "3.000,abc,5,6\n"     // X not a number: Y and Z keep their columns
                        "4.000,7,8,9,10,11\n" // extra fields ignored
                        "x.1,1,1,1\n"         // no readable time: the whole line is skipped
                        "2.500,1,1,1\n"       // time runs back: dropped
                        "5.000,1.5e,12,13\n"  // trailing junk after a number
                        "6.000\n"             // only the time
                        "7.000,nan,inf,-4\n");
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);

    auto times = [](const std::vector<DataPoint>& v) {
        std::vector<float> t;
        for (const auto& p : v)
            t.push_back(p.time);
        return t;
    };
    auto values = [](const std::vector<DataPoint>& v) {
        std::vector<float> t;
        for (const auto& p : v)
            t.push_back(p.value);
        return t;
    };
    const auto x = pointsOf(store, "X", path), y = pointsOf(store, "Y", path), z = pointsOf(store, "Z", path);
    EXPECT_EQ(times(x), (std::vector<float>{1, 2, 4, 7}));
    EXPECT_EQ(values(x)[2], 7.0f);
    EXPECT_TRUE(std::isnan(values(x)[3]));
    EXPECT_EQ(times(y), (std::vector<float>{1, 3, 4, 5, 7}));
    EXPECT_EQ(values(y), (std::vector<float>{2, 5, 8, 12, std::numeric_limits<float>::infinity()}));
    EXPECT_EQ(times(z), (std::vector<float>{1, 3, 4, 5, 7}));
    EXPECT_EQ(values(z), (std::vector<float>{3, 6, 9, 13, -4}));
    EXPECT_EQ(store.getSignalByName("Z")->getDataPointAt(path, -1.0f, nullptr).value, -4.0f);
    EXPECT_EQ(store.getSignalByName("Z\r"), nullptr) << "a carriage return is not part of the last name";
}

// Lines of every length one after another, over many runs of lines parsed together: each column
// holds exactly the points of the lines that have a number in its field, in order.
TEST_F(Recordings, CsvColumnsOfLinesOfManyLengths)
{
    constexpr int columns = 5, lines = 3000;
    std::string text = "Timestamp,C0,C1,C2,C3,C4\n";
    std::vector<std::vector<DataPoint>> expected(columns);
    for (int i = 0; i < lines; ++i) {
        const float time = static_cast<float>(i);
        text += std::to_string(i) + ".000";
        // Mostly whole lines, with short ones in bursts and alone.
        const int fields = (i / 100) % 3 == 0 ? i % (columns + 1) : (i % 17 == 0 ? 2 : columns);
        for (int j = 0; j < fields; ++j) {
            if ((i + j) % 13 == 0) {
                text += ",bad";
                continue;
            }
            const int v = i * 10 + j;
            text += "," + std::to_string(v);
            expected[static_cast<size_t>(j)].push_back({static_cast<uint32_t>(v), static_cast<float>(v), time});
        }
        text += "\n";
    }
    for (const char* name : {"lengths.csv", "lengths.csv.gz"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        if (std::string(name).ends_with(".gz"))
            recfiles::writeGzip(path, text);
        else
            recfiles::writeFile(path, text);
        store.loadAcquisition(path);
        ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
        for (int j = 0; j < columns; ++j) {
            const auto got = pointsOf(store, "C" + std::to_string(j), path);
            const auto& want = expected[static_cast<size_t>(j)];
            ASSERT_EQ(got.size(), want.size()) << j;
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k].time, want[k].time) << j << " " << k;
                ASSERT_EQ(got[k].value, want[k].value) << j << " " << k;
                ASSERT_EQ(got[k].raw, want[k].raw) << j << " " << k;
            }
        }
    }
}

// A wide recording of lines of every kind, plain and gzip (large enough to be parsed while it
// inflates), read back point for point against what each field holds: numbers of every form, empty
// and damaged fields, short lines and long ones, carriage returns, lines without points or out of
// time order; a column with a DBC description and a bitmap column among new signals.
TEST_F(Recordings, WideCsvLoadsPointForPoint)
{
    fx.addPlain("Flags")->setIsBitmap(true);
    std::vector<std::string> names = {"A", "Flags"};
    for (int j = 0; names.size() < 59; ++j)
        names.push_back("W" + std::to_string(j));
    const size_t columns = names.size();
    std::string text = "Timestamp";
    for (const std::string& n : names)
        text += "," + n;
    text += "\n";

    std::mt19937 random(11);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto field = [&]() -> std::string {
        char b[64];
        const int kind = pick(100);
        const double v = (static_cast<double>(random() % 4000001) - 2000000.0) / 1000.0;
        if (kind < 55)
            std::snprintf(b, sizeof b, "%.*f", pick(5), v);
        else if (kind < 65)
            std::snprintf(b, sizeof b, "%lld",
                          static_cast<long long>(random()) * (pick(2) ? 1 : -1) / (1 + pick(1000)));
        else if (kind < 70)
            std::snprintf(b, sizeof b, "%.3g", v * 1e6);
        else if (kind < 75)
            return "";
        else if (kind < 80)
            return std::vector<std::string>{
                "x1", "1.2.3", "--1", "1 ", " 2", "1e", "0x1F"}[static_cast<size_t>(pick(7))];
        else if (kind < 83)
            return std::vector<std::string>{"nan", "inf", "-inf"}[static_cast<size_t>(pick(3))];
        else if (kind < 90)
            std::snprintf(b, sizeof b, "%.6f", v * 1000.0);
        else if (kind == 99 && pick(4) == 0)
            return std::string(5000, '7'); // a line of many kilobytes; no float holds it
        else
            std::snprintf(b, sizeof b, "%d", pick(70000));
        return b;
    };
    // The points each column must hold, from the lines' text.
    std::vector<std::vector<DataPoint>> expected(columns);
    const dbc::Signal* description = fx.signal("A")->getSignal();
    for (int i = 0; text.size() < (size_t{3} << 19); ++i) {
        const int kind = pick(100);
        const std::string time = std::to_string(i) + ".250";
        const float t = 250.0f / 1000.0f + static_cast<float>(i);
        if (kind < 2) {
            text += kind == 0 ? "\n" : "x,1,2\n"; // no time: skipped
            continue;
        }
        if (kind < 4) {
            text += "0.000,1,2,3\n"; // runs back in time: dropped
            continue;
        }
        const size_t fields = kind < 6    ? 0
                              : kind < 15 ? static_cast<size_t>(pick(static_cast<int>(columns)))
                              : kind < 20 ? columns + 1 + static_cast<size_t>(pick(3))
                                          : columns;
        text += time;
        for (size_t j = 0; j < fields; ++j) {
            const std::string f = field();
            text += "," + f;
            if (j >= columns)
                continue;
            float value = 0.0f;
            const auto r = std::from_chars(f.data(), f.data() + f.size(), value, std::chars_format::general);
            if (r.ec != std::errc() || r.ptr != f.data() + f.size())
                continue;
            uint32_t raw = 0;
            if (j == 0) {
                raw = static_cast<uint32_t>(description->physToRaw(static_cast<double>(value)));
            } else if (j == 1 && std::from_chars(f.data(), f.data() + f.size(), raw).ec == std::errc()) {
            } else {
                raw = truncToU32(value);
            }
            expected[j].push_back({raw, value, t});
        }
        text += kind % 7 == 0 ? "\r\n" : "\n";
    }
    for (const char* name : {"wide.csv", "wide.csv.gz"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        if (std::string(name).ends_with(".gz"))
            recfiles::writeGzip(path, text);
        else
            recfiles::writeFile(path, text);
        store.loadAcquisition(path);
        ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
        for (size_t j = 0; j < columns; ++j) {
            const auto got = pointsOf(store, names[j], path);
            const auto& want = expected[j];
            ASSERT_EQ(got.size(), want.size()) << names[j];
            for (size_t k = 0; k < got.size(); ++k) {
                ASSERT_EQ(got[k].time, want[k].time) << names[j] << " " << k;
                ASSERT_EQ(std::bit_cast<uint32_t>(got[k].value), std::bit_cast<uint32_t>(want[k].value))
                    << names[j] << " " << k;
                ASSERT_EQ(got[k].raw, want[k].raw) << names[j] << " " << k;
            }
        }
        store.unloadAcquisition(path);
    }
}

// Every value field reads as std::from_chars reads it in the general format: the same float, bit for
// bit, and no point where it reads no number or stops before the field's end.
TEST_F(Recordings, CsvValuesReadAsFromChars)
{
    std::vector<std::string> fields = {
        "0",        "-0",       "0.0",        "-0.000",    "5.",         "-5.",          ".5",           "-.5",
        ".",        "-",        "",           "+1",        "1e3",        "1E-3",         "-1.5e+02",     "16777216",
        "16777217", "16777218", "0.16777217", "123456789", "1234567890", "0.0000000001", "00000001",     "1.2.3",
        "nan",      "inf",      "-inf",       "0x10",      " 1",         "1 ",           "3.4028236e38", "1e-50",
        "999999999"};
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string f = random() % 3 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 11);
        const int point = static_cast<int>(random() % static_cast<unsigned>(digits + 2)) - 1; // -1: none
        for (int d = 0; d < digits; ++d) {
            if (d == point)
                f += '.';
            f += static_cast<char>('0' + random() % 10);
        }
        fields.push_back(f);
    }
    std::string text = "Timestamp,V\n";
    for (size_t i = 0; i < fields.size(); ++i)
        text += std::to_string(i) + ".000," + fields[i] + "\n";
    const std::string path = dir.file("values.csv");
    recfiles::writeFile(path, text);
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    const auto points = pointsOf(store, "V", path);
    size_t k = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        float expected = 0.0f;
        const auto r = std::from_chars(f.data(), f.data() + f.size(), expected, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != f.data() + f.size())
            continue;
        ASSERT_LT(k, points.size()) << f;
        ASSERT_EQ(points[k].time, static_cast<float>(i)) << f;
        ASSERT_EQ(std::bit_cast<uint32_t>(points[k].value), std::bit_cast<uint32_t>(expected)) << f;
        ++k;
    }
    EXPECT_EQ(k, points.size());
}

TEST_F(Recordings, CsvHeaderCases)
{
    const size_t before = store.getSimpleDataSignals().size();
    struct Case {
        const char* name;
        const char* text;
        bool loads;
    };
    const Case cases[] = {
        {"only_time.csv", "Timestamp\n1.000\n2.000\n", false},
        {"only_time_no_lines.csv", "Timestamp", false},
        {"empty.csv", "", false},
        {"upper.CSV", "Timestamp,A\n1.000,1\n", false},
        {"upper.MAT", "Timestamp,A\n1.000,1\n", false},
        {"other.txt", "Timestamp,A\n1.000,1\n", false},
        {"header_only.csv", "Timestamp,A,Q1\n", true},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        recfiles::writeFile(path, c.text);
        store.loadAcquisition(path);
        if (!c.loads) {
            expectNothingLoaded(store, path, before, 0);
            continue;
        }
        EXPECT_EQ(store.getLoadedAcquisitions().count(path), 1u) << c.name;
        EXPECT_TRUE(store.getSignalByName("Q1")->isBufferEmpty(path));
        EXPECT_NE(store.getSignalByName("Q1")->getDataBufferReference(path), nullptr);
    }
    store.loadAcquisition(dir.file("missing.csv"));
    EXPECT_EQ(store.getLoadedAcquisitions().size(), 1u);

    // A first name other than the time column names a signal whose buffer stays empty.
    const std::string path = dir.file("first.csv");
    recfiles::writeFile(path, "T0,A\n1.000,4\n");
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    EXPECT_TRUE(store.getSignalByName("T0")->isBufferEmpty(path));
    EXPECT_EQ(pointsOf(store, "A", path).size(), 1u);
}

// A FIFO chosen as a recording held the interface thread in open() until a writer came (the window could not even
// be closed). Every format now refuses anything but a regular file at once, with the reason as the load fault.
TEST_F(Recordings, OnlyRegularFilesAreReadAndNothingWaitsForAWriter)
{
    const size_t before = store.getSimpleDataSignals().size();
    std::vector<std::string> paths;
    for (const char* name : {"pipe.csv", "pipe.csv.gz", "pipe.bin", "pipe.telly", "pipe.mat"}) {
        paths.push_back(dir.file(name));
        ASSERT_EQ(::mkfifo(paths.back().c_str(), 0600), 0) << std::strerror(errno);
    }
    paths.push_back(dir.file("folder.csv"));
    ASSERT_EQ(::mkdir(paths.back().c_str(), 0700), 0);
    paths.push_back(dir.file("null.csv.gz"));
    ASSERT_EQ(::symlink("/dev/null", paths.back().c_str()), 0);
    // One watch over all the paths, so that a load that waits fails the test within one bound, not one per FIFO.
    FifoUnblocker unblocker(paths);
    for (const std::string& path : paths) {
        testing::internal::CaptureStderr();
        const std::string fault = store.loadAcquisition(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), fault + "\n");
        EXPECT_EQ(fault, "Cannot load recording " + path + ": not a regular file");
        expectNothingLoaded(store, path, before, 0);
    }
    EXPECT_EQ(unblocker.released(), std::set<std::string>{}) << "loads that waited for a writer";
}

TEST_F(Recordings, GzipCsvAsTheLiveRecorderWritesIt)
{
    std::string text = "Timestamp,A,B\n";
    for (int i = 0; i < 5000; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "%d.%03d", i / 100, i % 100 * 10); // as the recorder writes it
        text += std::string(time) + "," + std::to_string(i) + "," + std::to_string(-i) + "\n";
    }
    const std::string path = dir.file("live.csv.gz");
    recfiles::writeGzip(path, text);
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    const auto a = pointsOf(store, "A", path), b = pointsOf(store, "B", path);
    ASSERT_EQ(a.size(), 5000u);
    ASSERT_EQ(b.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(a[i].value, float(i));
        ASSERT_EQ(b[i].value, float(-i));
        ASSERT_EQ(a[i].time, float(i % 100 * 10) / 1000.0f + float(i / 100));
    }

    // A stream cut short (a file still being written, or damaged) loads its complete lines only.
    const std::string whole = recfiles::readFile(path);
    const std::string cut = dir.file("cut.csv.gz");
    recfiles::writeFile(cut, whole.substr(0, whole.size() / 2));
    store.loadAcquisition(cut);
    ASSERT_EQ(store.getLoadedAcquisitions().count(cut), 1u);
    const auto partial = pointsOf(store, "A", cut);
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), 5000u);
    for (size_t i = 0; i < partial.size(); ++i)
        ASSERT_EQ(partial[i].value, float(i));
    EXPECT_EQ(pointsOf(store, "B", cut).size(), partial.size()) << "no half line at the cut";
}

// Buffers are sized by the lines that hold a time and by the points each column keeps, not by the
// line feeds of the text: empty lines, lines without a time and lines that leave columns out cost
// the loaded buffers nothing. (What a load costs in memory is measured in bench_recordings.)
TEST_F(Recordings, CsvBuffersFollowTheLinesThatHoldATime)
{
    std::string header = "Timestamp";
    for (int j = 0; j < 50; ++j)
        header += ",C" + std::to_string(j);
    std::string text = header + "\n" + std::string(200000, '\n') + "1.000,1,2\n";
    for (int i = 0; i < 50000; ++i)
        text += "x\n";
    for (int i = 0; i < 20000; ++i)
        text += std::to_string(2 + i) + ".000\n"; // a time only
    text += "99999.000,3,4,5\n";
    for (const char* name : {"lines.csv", "lines.csv.gz"}) {
        const std::string path = dir.file(name);
        if (std::string(name).ends_with(".gz"))
            recfiles::writeGzip(path, text);
        else
            recfiles::writeFile(path, text);
        store.loadAcquisition(path);
        ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u) << name;
        EXPECT_EQ(pointsOf(store, "C0", path).size(), 2u) << name;
        EXPECT_EQ(pointsOf(store, "C1", path).size(), 2u) << name;
        EXPECT_EQ(pointsOf(store, "C2", path).size(), 1u) << name;
        EXPECT_EQ(pointsOf(store, "C2", path)[0].time, 99999.0f) << name;
        for (const char* column : {"C0", "C2", "C49"})
            EXPECT_EQ(store.getSignalByName(column)->getDataBufferReference(path)->getMaxSize(),
                      DataBuffer::capacityFor(3))
                << name << " " << column;
    }
}

// The size a gzip trailer announces is never trusted: a small file whose trailer announces almost
// 4 GiB (zlib then refuses its only chunk: nothing to load) ends at once, and recordings still
// being written (their last four bytes are whatever the compressor wrote last) load their complete
// lines.
TEST_F(Recordings, GzipTrailerSizeIsNeverTrusted)
{
    const std::string path = dir.file("lying.csv.gz");
    recfiles::writeGzip(path, "Timestamp,New\n1.000,7\n2.000,8\n");
    std::string bytes = recfiles::readFile(path);
    bytes.replace(bytes.size() - 4, 4, std::string("\xf0\xff\xff\xff", 4));
    recfiles::writeFile(path, bytes);
    const size_t before = store.getSimpleDataSignals().size();
    store.loadAcquisition(path);
    expectNothingLoaded(store, path, before, 0);

    std::string text = "Timestamp,A\n";
    for (int i = 0; i < 200000; ++i)
        text += std::to_string(i) + ".250," + std::to_string(i % 1000) + "\n";
    const std::string whole = dir.file("whole.csv.gz");
    recfiles::writeGzip(whole, text);
    const std::string written = recfiles::readFile(whole);
    for (const uint32_t last : {0u, 0x7fffffffu, 0xffffffffu}) {
        const std::string growing = dir.file("growing" + std::to_string(last) + ".csv.gz");
        std::string cut = written.substr(0, written.size() * 3 / 4);
        cut.replace(cut.size() - 4, 4, std::string(reinterpret_cast<const char*>(&last), 4));
        recfiles::writeFile(growing, cut);
        store.loadAcquisition(growing);
        ASSERT_EQ(store.getLoadedAcquisitions().count(growing), 1u) << last;
        const auto a = pointsOf(store, "A", growing);
        ASSERT_GT(a.size(), 1000u) << last;
        ASSERT_LT(a.size(), 200000u) << last;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i].value, float(i % 1000)) << last << " " << i;
    }
}

// Text of a megabyte and more makes the gzip loader prepare its buffers while it inflates, from an
// estimate of the line count; whatever the estimate, the load equals that of the same plain text.
TEST_F(Recordings, LargeGzipCsvLoadsLikeThePlainText)
{
    auto lines = [](int from, int to, int pad) {
        std::string text;
        for (int i = from; i < to; ++i)
            text += std::to_string(i / 1000) + "." + std::to_string(i % 1000) + "," + std::to_string(i) + "," +
                    std::to_string(i % 7) + std::string(static_cast<size_t>(pad), '0') + "\n";
        return text;
    };
    const std::string header = "Timestamp,A,B\n";
    const std::string even = header + lines(0, 120000, 0);
    // Long lines first: the estimate from the first megabyte is far too small. Short lines first:
    // far too large.
    const std::string longFirst = header + lines(0, 20000, 80) + lines(20000, 120000, 0);
    const std::string shortFirst = header + lines(0, 100000, 0) + lines(100000, 130000, 80);
    const std::string longer = header + lines(0, 250000, 0);
    struct Case {
        const char* name;
        std::string text;
        size_t secondMember; // bytes at the end written as a gzip member of their own: the file's
                             // trailer then announces only their size
    };
    const std::vector<Case> cases = {
        {"even", even, 0},
        {"long first", longFirst, 0},
        {"short first", shortFirst, 0},
        {"two members", even, 20},
        // The trailer announces two thirds of the text: the text outgrows its memory and moves
        // while lines are being parsed into the prepared buffers.
        {"two members, the second large", longer, longer.size() * 2 / 3},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        const std::string& text = cases[c].text;
        ASSERT_GT(text.size(), size_t{1} << 20);
        const std::string plain = dir.file("large" + std::to_string(c) + ".csv");
        const std::string packed = plain + ".gz";
        recfiles::writeFile(plain, text);
        const size_t split = text.size() - cases[c].secondMember;
        recfiles::writeGzip(packed, text.substr(0, split));
        if (cases[c].secondMember) {
            const std::string tail = dir.file("tail.gz");
            recfiles::writeGzip(tail, text.substr(split));
            recfiles::writeFile(packed, recfiles::readFile(packed) + recfiles::readFile(tail));
        }
        store.loadAcquisition(plain);
        store.loadAcquisition(packed);
        ASSERT_EQ(store.getLoadedAcquisitions().count(packed), 1u);
        for (const char* name : {"A", "B"}) {
            const auto expected = pointsOf(store, name, plain), got = pointsOf(store, name, packed);
            ASSERT_EQ(got.size(), expected.size()) << name;
            ASSERT_TRUE(got.empty() || std::memcmp(got.data(), expected.data(), got.size() * sizeof(DataPoint)) == 0)
                << name;
            EXPECT_EQ(store.getSignalByName(name)->getDataBufferReference(packed)->getMaxSize(),
                      store.getSignalByName(name)->getDataBufferReference(plain)->getMaxSize());
            EXPECT_EQ(store.getSignalByName(name)->getDataPointAt(packed, -1.0f, nullptr).value, expected.back().value);
        }
        store.unloadAcquisition(plain);
        store.unloadAcquisition(packed);
    }
}

// The loader inflates with ISA-L; zlib, which it used before, must find the same points in every
// file: whole ones of one or many members (ending anywhere, also on the loader's 1 MiB chunks),
// bytes after the last member, text that is not gzip at all, and files cut short anywhere (their
// complete lines). A file damaged inside loads what it can without harm.
TEST_F(Recordings, IsalAndZlibInflateTheSamePoints)
{
    std::string text = "Timestamp,A,B\n";
    for (int i = 0; text.size() < (size_t{9} << 17); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%d.%03d,%d,%.2f\n", i / 1000, i % 1000, i % 977, i * 0.25);
        text += line;
    }
    auto gzip = [&](const std::string& part) {
        const std::string file = dir.file("part.gz");
        recfiles::writeGzip(file, part);
        return recfiles::readFile(file);
    };
    // Members that end at the given offsets of the text.
    auto members = [&](std::vector<size_t> ends) {
        std::string bytes;
        size_t from = 0;
        ends.push_back(text.size());
        for (const size_t end : ends) {
            bytes += gzip(text.substr(from, end - from));
            from = end;
        }
        return bytes;
    };
    const std::string whole = gzip(text);
    std::vector<size_t> small;
    for (size_t end = 997; end < 300000; end += 997)
        small.push_back(end);
    struct Case {
        std::string name, bytes;
        bool sameAsText; // every line of the text loads
    };
    std::vector<Case> cases = {
        {"one member", whole, true},
        {"two members", members({text.size() / 3}), true},
        {"a member ends on a chunk", members({size_t{1} << 20}), true},
        {"many small members", members(small), true},
        {"bytes after the last member", whole + "not gzip\n", true},
        {"one byte after the last member", whole + "\x1f", true},
        {"text that is not gzip", text, true},
    };
    for (const size_t cut : {size_t{30}, whole.size() / 3, whole.size() * 3 / 4, whole.size() - 5})
        cases.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut), false});
    std::string damaged = whole;
    damaged[damaged.size() / 2] ^= 0x55;
    damaged[damaged.size() / 2 + 1] ^= 0xaa;
    cases.push_back({"damaged inside", damaged, false});

    const std::string plain = dir.file("text.csv");
    recfiles::writeFile(plain, text);
    store.loadAcquisition(plain);
    const auto textA = pointsOf(store, "A", plain), textB = pointsOf(store, "B", plain);
    ASSERT_GT(textA.size(), 50000u);
    ASSERT_EQ(textB.size(), textA.size());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("inflaters.csv.gz");
        recfiles::writeFile(path, c.bytes);
        std::vector<DataPoint> loaded[2][2];
        for (const recording::Inflater which : {recording::Inflater::Zlib, recording::Inflater::Isal}) {
            recording::setInflater(which);
            store.loadAcquisition(path);
            const int k = which == recording::Inflater::Isal;
            loaded[k][0] = pointsOf(store, "A", path);
            loaded[k][1] = pointsOf(store, "B", path);
            store.unloadAcquisition(path);
        }
        recording::setInflater(recording::Inflater::Isal);
        for (int k = 0; k < 2; ++k) {
            const std::vector<DataPoint>& expected = k == 0 ? textA : textB;
            const std::vector<DataPoint>& zlib = loaded[0][k];
            const std::vector<DataPoint>& isal = loaded[1][k];
            if (c.name == "damaged inside") {
                // Deflate may decode damaged data into other text before the damage shows: only
                // the points well before it are sure.
                ASSERT_GE(isal.size(), 1000u);
                ASSERT_EQ(std::memcmp(isal.data(), expected.data(), 1000 * sizeof(DataPoint)), 0);
                continue;
            }
            ASSERT_EQ(isal.size(), zlib.size());
            ASSERT_TRUE(isal.empty() || std::memcmp(isal.data(), zlib.data(), isal.size() * sizeof(DataPoint)) == 0);
            if (c.sameAsText) {
                ASSERT_EQ(isal.size(), expected.size());
            }
            ASSERT_LE(isal.size(), expected.size());
            ASSERT_TRUE(isal.empty() ||
                        std::memcmp(isal.data(), expected.data(), isal.size() * sizeof(DataPoint)) == 0);
        }
    }
}

TEST_F(Recordings, BinaryBlocksRoundTrip)
{
    const std::string path = dir.file("rec.bin");
    std::string file = recfiles::plainBlock("A", {{1, 1.5f, 0.5f}, {2, 2.5f, 1.0f}});
    file += recfiles::complexBlock("Image", 3, {0.25f, 0.75f}, 10);
    file += recfiles::plainBlock("Fresh", {{7, -1.0f, 2.0f}}); // found after the reserved bytes
    file += recfiles::plainBlock("Empty", {});
    recfiles::writeFile(path, file);
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);

    const auto a = pointsOf(store, "A", path);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].raw, 2u);
    EXPECT_EQ(a[1].value, 2.5f);
    EXPECT_EQ(a[1].time, 1.0f);
    EXPECT_EQ(store.getSignalByName("A")->getDataPointAt(path, -1.0f, nullptr).value, 2.5f) << "newest point";
    const auto fresh = pointsOf(store, "Fresh", path);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].raw, 7u);
    EXPECT_TRUE(store.getSignalByName("Empty")->isBufferEmpty(path));
    EXPECT_EQ(store.getSignalByName("B")->getDataBufferReference(path), nullptr) << "absent: no buffer";

    ComplexDataSignal* image = store.getComplexDataSignal("Image");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getMaxPointSize(), 3);
    const ComplexDataPoint p = image->getComplexDataPointAt(path, 0.5f);
    ASSERT_NE(p.payload, nullptr);
    EXPECT_EQ(p.time, 0.75f);
    EXPECT_EQ(p.payload[0], 11);
    EXPECT_EQ(p.payload[2], 11);

    // ".telly" reads the same; unloading removes every buffer of the name but keeps the signals.
    const std::string telly = dir.file("rec.telly");
    recfiles::writeFile(telly, file);
    store.loadAcquisition(telly);
    EXPECT_EQ(store.getLoadedAcquisitions().size(), 2u);
    store.unloadAcquisition(path);
    EXPECT_EQ(store.getLoadedAcquisitions(), std::set<std::string>{telly});
    EXPECT_EQ(store.getSignalByName("A")->getDataBufferReference(path), nullptr);
    EXPECT_FALSE(image->hasDataBuffer(path));
    EXPECT_TRUE(image->hasDataBuffer(telly));
    EXPECT_NE(store.getSignalByName("Fresh"), nullptr);
    EXPECT_EQ(pointsOf(store, "A", telly).size(), 2u);
    store.unloadAcquisition("never loaded"); // harmless

    // The last recording that uses them takes the signals it brought in away; DBC signals stay.
    store.unloadAcquisition(telly);
    EXPECT_EQ(store.getSignalByName("Fresh"), nullptr);
    EXPECT_EQ(store.getComplexDataSignal("Image"), nullptr);
    EXPECT_NE(store.getSignalByName("A"), nullptr);
    store.releaseRetiredSignals();
}

TEST_F(Recordings, DamagedBinaryFilesLoadNothing)
{
    const size_t plain = store.getSimpleDataSignals().size();
    const std::string good = recfiles::plainBlock("N1", {{1, 1, 1}, {2, 2, 2}}) +
                             recfiles::complexBlock("C1", 4, {1, 2}) + recfiles::plainBlock("N2", {{3, 3, 3}});
    // Cut at every byte: every cut that does not fall on a block boundary leaves nothing; a cut on a
    // boundary is a shorter, whole recording.
    const size_t boundaries[] = {recfiles::plainBlock("N1", {{1, 1, 1}, {2, 2, 2}}).size(),
                                 good.size() - recfiles::plainBlock("N2", {{3, 3, 3}}).size()};
    for (size_t cut = 1; cut < good.size(); ++cut) {
        const std::string path = dir.file("cut" + std::to_string(cut) + ".bin");
        recfiles::writeFile(path, good.substr(0, cut));
        store.loadAcquisition(path);
        const bool boundary = cut == boundaries[0] || cut == boundaries[1];
        if (boundary) {
            EXPECT_EQ(store.getLoadedAcquisitions().count(path), 1u) << cut;
            store.unloadAcquisition(path);
            for (const char* n : {"N1", "N2"}) {
                auto& t = store.getSimpleDataSignals();
                if (auto it = t.find(n); it != t.end()) {
                    delete it->second;
                    t.erase(it);
                }
            }
            if (auto* c = store.getComplexDataSignal("C1")) {
                delete c;
                store.getComplexDataSignals().erase("C1");
            }
        } else {
            expectNothingLoaded(store, path, plain, 0);
        }
    }

    std::string hugeCount = "H";
    hugeCount.push_back('\0');
    recfiles::put<int32_t>(hugeCount, 0x7FFFFFFF);
    hugeCount.push_back('\0');
    hugeCount += std::string(24, '\1');
    std::string negative = recfiles::plainBlock("H", {}, -1);
    std::string hugePoint = recfiles::complexBlock("C", 0x7FFFFFF0, {});
    hugePoint.replace(2, 4, std::string("\x10\0\0\0", 4)); // 16 points of 2 GiB each
    std::string negativePoint = "C";
    negativePoint.push_back('\0');
    recfiles::put<int32_t>(negativePoint, 1);
    negativePoint.push_back('\1');
    recfiles::put<int32_t>(negativePoint, -8);
    negativePoint += std::string(20, '\0');
    const std::pair<const char*, std::string> hostile[] = {
        {"huge_count.bin", hugeCount},    {"negative_count.bin", negative},
        {"huge_point.bin", hugePoint},    {"negative_point.bin", negativePoint},
        {"no_nul.bin", "NameWithoutEnd"}, {"empty_name.bin", recfiles::plainBlock("", {{1, 1, 1}})},
        {"trailing.bin", good + "X"},     {"empty.bin", ""},
    };
    for (const auto& [name, bytes] : hostile) {
        const std::string path = dir.file(name);
        recfiles::writeFile(path, bytes);
        store.loadAcquisition(path);
        expectNothingLoaded(store, path, plain, 0);
    }
}

TEST_F(Recordings, BinaryBlockKeepsALiveMultiFrameSignalsPointSize)
{
    auto* live = new ComplexDataSignal();
    live->setMaxPointSize(8);
    live->addDataBuffer("RealTime", 4);
    store.getComplexDataSignals()["Cells"] = live;
    const std::string path = dir.file("size.bin");
    recfiles::writeFile(path, recfiles::complexBlock("Cells", 2, {1.0f}) +
                                  recfiles::plainBlock("A", {{1, 1, 1}, {1, 1, 1}}, 2) +
                                  recfiles::plainBlock("A", {{5, 5, 5}})); // a repeated name: first wins
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    EXPECT_EQ(live->getMaxPointSize(), 8);
    EXPECT_FALSE(live->hasDataBuffer(path));
    EXPECT_EQ(pointsOf(store, "A", path).size(), 2u);
}

void writeMat(const std::string& path, mat_ft version, const std::vector<std::pair<std::string, matvar_t*>>& fields,
              bool asStruct = true, matio_compression compression = MAT_COMPRESSION_ZLIB)
{
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, version);
    ASSERT_NE(mat, nullptr);
    if (asStruct) {
        std::vector<const char*> names;
        for (auto& f : fields)
            names.push_back(f.first.c_str());
        size_t dims[2] = {1, 1};
        matvar_t* s = Mat_VarCreateStruct("log", 2, dims, names.data(), static_cast<unsigned>(names.size()));
        for (auto& f : fields)
            Mat_VarSetStructFieldByName(s, f.first.c_str(), 0, f.second);
        Mat_VarWrite(mat, s, compression);
        Mat_VarFree(s);
    } else {
        for (auto& f : fields) {
            Mat_VarWrite(mat, f.second, MAT_COMPRESSION_NONE);
            Mat_VarFree(f.second);
        }
    }
    Mat_Close(mat);
}

// A rows x 2 field (time column, value column) copied into the variable.
matvar_t* field(std::vector<float> timesThenValues, size_t columns = 2)
{
    size_t dims[2] = {timesThenValues.size() / columns, columns};
    return Mat_VarCreate(nullptr, MAT_C_SINGLE, MAT_T_SINGLE, 2, dims, timesThenValues.data(), 0);
}

TEST_F(Recordings, MatlabFilesOfBothVersions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (mat_ft version : {MAT_FT_MAT5, MAT_FT_MAT73}) {
        const std::string path = dir.file(version == MAT_FT_MAT5 ? "v5.mat" : "v73.mat");
        // Rows (time, value): a NaN value, an infinite value and a time below the previous row are
        // dropped; the rest fill consecutive slots.
        writeMat(path, version,
                 {{"Speed", field({0, 1, 2, 1.5f, 3, 4, /**/ 10, nan, 12, 13, inf, 15})},
                  {"A", field({0.5f, 1.5f, /**/ 7, 8})},
                  {"Wide", field({0, 1, 2}, 3)}});
        store.loadAcquisition(path);
        ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u) << path;
        const auto speed = pointsOf(store, "Speed", path);
        ASSERT_EQ(speed.size(), 3u);
        EXPECT_EQ(speed[0].value, 10.0f);
        EXPECT_EQ(speed[1].time, 2.0f);
        EXPECT_EQ(speed[1].value, 12.0f);
        EXPECT_EQ(speed[2].time, 4.0f);
        EXPECT_EQ(speed[2].raw, 0u);
        EXPECT_EQ(store.getSignalByName("Speed")->getDataPointAt(path, -1.0f, nullptr).value, 15.0f);
        EXPECT_EQ(pointsOf(store, "A", path).size(), 2u);
        EXPECT_EQ(store.getSignalByName("Wide"), nullptr) << "a field of three columns is skipped";
        EXPECT_TRUE(store.getSignalByName("B")->isBufferEmpty(path));
    }

    // A double-precision field among single-precision ones: nothing loads.
    const size_t before = store.getSimpleDataSignals().size();
    const std::string dbl = dir.file("double.mat");
    double d[4] = {0, 1, 2, 3};
    size_t dims[2] = {2, 2};
    writeMat(
        dbl, MAT_FT_MAT5,
        {{"Fine", field({0, 1, 2, 3})}, {"Double", Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, d, 0)}});
    store.loadAcquisition(dbl);
    expectNothingLoaded(store, dbl, before, 0);

    // No structure at all: the acquisition is recorded with every buffer empty.
    const std::string flat = dir.file("flat.mat");
    size_t one[2] = {2, 2};
    float v[4] = {0, 1, 2, 3};
    writeMat(flat, MAT_FT_MAT5, {{"x", Mat_VarCreate("x", MAT_C_SINGLE, MAT_T_SINGLE, 2, one, v, 0)}}, false);
    store.loadAcquisition(flat);
    EXPECT_EQ(store.getLoadedAcquisitions().count(flat), 1u);
    EXPECT_TRUE(store.getSignalByName("A")->isBufferEmpty(flat));

    // Not a MATLAB file, or one cut short.
    const std::string junk = dir.file("junk.mat");
    recfiles::writeFile(junk, std::string(300, 'j'));
    store.loadAcquisition(junk);
    expectNothingLoaded(store, junk, store.getSimpleDataSignals().size(), 0);
    const std::string whole = recfiles::readFile(dir.file("v5.mat"));
    for (size_t cut : {size_t{128}, size_t{140}, whole.size() / 2, whole.size() - 8}) {
        const std::string path = dir.file("cut" + std::to_string(cut) + ".mat");
        recfiles::writeFile(path, whole.substr(0, cut));
        const size_t n = store.getSimpleDataSignals().size();
        store.loadAcquisition(path);
        if (store.getLoadedAcquisitions().count(path))
            continue; // the cut left a readable file
        expectNothingLoaded(store, path, n, 0);
    }
}

// Replaces the first run of `from` in the file by `to` (same length).
void patchFile(const std::string& path, const std::string& from, const std::string& to)
{
    std::string bytes = recfiles::readFile(path);
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, from.size(), to);
    recfiles::writeFile(path, bytes);
}

// The four bytes of a little-endian 32-bit integer.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A complex field is skipped with a line on standard error while the real ones load. A field that
// declares more rows than the file holds, or a structure that declares a quarter of a billion
// elements, loads nothing and commits no memory for them: the reader runs in a helper process
// with bounded memory and time, so whatever the file holds the load returns.
TEST_F(Recordings, MatlabForeignAndDamagedFields)
{
    float re[6] = {0, 1, 2, 3, 4, 5}, im[6] = {};
    mat_complex_split_t z{re, im};
    size_t dims[2] = {3, 2};
    for (mat_ft version : {MAT_FT_MAT5, MAT_FT_MAT73}) {
        const std::string path = dir.file(version == MAT_FT_MAT5 ? "complex5.mat" : "complex73.mat");
        writeMat(path, version,
                 {{"Good", field({0, 1, 2, 3})},
                  {"Z", Mat_VarCreate(nullptr, MAT_C_SINGLE, MAT_T_SINGLE, 2, dims, &z, MAT_F_COMPLEX)}});
        testing::internal::CaptureStderr();
        store.loadAcquisition(path);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u) << path;
        EXPECT_EQ(pointsOf(store, "Good", path).size(), 2u);
        EXPECT_EQ(store.getSignalByName("Z"), nullptr);
        EXPECT_NE(err.find("Error: " + path + ": field Z of log is complex; skipped"), std::string::npos) << err;
    }

    // Uncompressed: the array dimensions follow their tag (type 5, 8 bytes).
    const std::string tag = le32(5) + le32(8);
    struct Case {
        const char* name;
        std::string from, to;
    };
    const Case cases[] = {
        {"rows.mat", tag + le32(2) + le32(2), tag + le32(0x10000000) + le32(2)},
        {"elements.mat", tag + le32(1) + le32(1), tag + le32(1) + le32(0x10000000)},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        writeMat(path, MAT_FT_MAT5, {{"Big", field({0, 1, 2, 3})}}, true, MAT_COMPRESSION_NONE);
        patchFile(path, c.from, c.to);
        const size_t before = store.getSimpleDataSignals().size();
        testing::internal::CaptureStderr();
        store.loadAcquisition(path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(store.getSignalByName("Big"), nullptr) << c.name << err;
        EXPECT_EQ(store.getSimpleDataSignals().size(), before) << c.name;
    }
}

// A structure whose header announces more fields than its field table holds (found by fuzzing; the
// file's first byte is the fuzz target's choice of form): skipped, not a crash of the helper.
TEST_F(Recordings, MatlabStructureShortOfItsFieldTable)
{
    const std::string bytes = recfiles::readFile(std::string(KELM_SOURCE_DIR) +
                                                 "/fuzz/regressions/recording/matlab-structure-without-field-table");
    ASSERT_GT(bytes.size(), 1u);
    const std::string path = dir.file("damaged.mat");
    recfiles::writeFile(path, bytes.substr(1));
    std::vector<MatlabField> fields;
    EXPECT_NE(readMatlabRecording(path, &fields), MatlabOutcome::Failed);
    EXPECT_TRUE(fields.empty());
}

TEST_F(Recordings, DerivedSignalsOfALoadedRecording)
{
    const float inf = std::numeric_limits<float>::infinity();
    store.createExpression("Twice", "A * 2", false, -inf, inf, -inf, inf);
    const std::string path = dir.file("derived.csv");
    recfiles::writeFile(path, "Timestamp,A\n1.000,1\n2.000,2\n3.000,5\n");
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    const auto twice = pointsOf(store, "Twice", path);
    ASSERT_EQ(twice.size(), 3u);
    EXPECT_EQ(twice[0].value, 2.0f);
    EXPECT_EQ(twice[2].value, 10.0f);
    EXPECT_EQ(twice[2].time, 3.0f);

    store.unloadAcquisition(path);
    EXPECT_EQ(store.getSignalByName("Twice")->getDataBufferReference(path), nullptr);
    store.loadAcquisition(path); // computed again after an unload
    EXPECT_EQ(pointsOf(store, "Twice", path).size(), 3u);
}

// A data part past 2 GiB: the lines after the 2 GiB mark land in the right slots. The padding sits
// in a field beyond the header's columns, which the parser never reads.
TEST_F(Recordings, CsvDataPartBeyondTwoGiB)
{
    // Memory-backed when the system has such a folder with room: writing 2 GiB to a disk takes long.
    constexpr std::uintmax_t needed = (std::uintmax_t{1} << 31) + (std::uintmax_t{64} << 20);
    auto roomIn = [&](const std::string& folder) {
        std::error_code ec;
        const auto info = std::filesystem::space(folder, ec);
        return !ec && info.available > needed;
    };
    std::string path;
    if (std::filesystem::is_directory("/dev/shm") && roomIn("/dev/shm"))
        path = "/dev/shm/kelm_rec_big_" + std::to_string(::getpid()) + ".csv";
    else if (roomIn(std::filesystem::path(dir.file("big.csv")).parent_path().string()))
        path = dir.file("big.csv");
    else
        GTEST_SKIP() << "no folder with 2 GiB free for the test file";
    struct Remove {
        std::string p;
        ~Remove() { std::remove(p.c_str()); }
    } remove{path};
    const std::string pad(1 << 20, 'x');
    const int lines = static_cast<int>((size_t{1} << 31) / pad.size()) + 16;
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("Timestamp,A\n", out);
        for (int i = 0; i < lines; ++i) {
            const std::string head = std::to_string(i) + ".000," + std::to_string(i) + ",";
            std::fwrite(head.data(), 1, head.size(), out);
            std::fwrite(pad.data(), 1, pad.size(), out);
            std::fputc('\n', out);
        }
        ASSERT_EQ(std::fclose(out), 0);
    }
    store.loadAcquisition(path);
    ASSERT_EQ(store.getLoadedAcquisitions().count(path), 1u);
    const auto a = pointsOf(store, "A", path);
    ASSERT_EQ(a.size(), static_cast<size_t>(lines));
    for (int i = lines - 32; i < lines; ++i) {
        ASSERT_EQ(a[i].value, float(i));
        ASSERT_EQ(a[i].time, float(i));
    }
}

} // namespace
