// CSV export: the grid and sample-and-hold rules, cell formats, no file without points, failures
// that leave no file, inputs that would keep the grid from advancing, and a round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "CSVConverter.h"
#include "DataStore.h"
#include "RecordingFiles.h"

namespace fs = std::filesystem;

namespace {

// Name of the acquisition that is exported; the points go under it while the RealTime buffer stays
// empty.
constexpr const char* REC = "rec";

SimpleDataSignal* addSignal(DataStore& store, const std::string& name, std::vector<DataPoint> points,
                            bool bitmap = false)
{
    // The signal gets an empty live buffer and a recorded one. The extra slot keeps the requested
    // capacity above zero when the list of points is empty.
    auto* s = new SimpleDataSignal();
    s->setName(name);
    s->setIsBitmap(bitmap);
    s->addDataBuffer("RealTime", 10);
    s->addDataBuffer(REC, static_cast<int>(points.size()) + 1);
    for (const DataPoint& p : points)
        s->addDataBufferPoint(REC, p);
    store.getSimpleDataSignals()[name] = s;
    return s;
}

// Exports and returns the file's text; empty when no file was made.
std::string exportText(DataStore& store, const recfiles::TempFolder& dir, float periodMs = 250.0f)
{
    CSVConverter converter(&store, dir.path);
    converter.convert(REC, periodMs);
    const auto files = dir.files();
    if (files.empty())
        return {};
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::path(files[0]).extension(), ".csv");
    std::string text = recfiles::readFile(files[0]);
    // The file is removed so that the next export into the same folder again finds at most one,
    // which the size check above relies on.
    fs::remove(files[0]);
    return text;
}

TEST(CSVConverter, GridSampleAndHold)
{
    DataStore store;
    recfiles::TempFolder dir;
    addSignal(store, "A", {{0, 1.0f, 0.0f}, {0, 2.0f, 0.5f}});
    addSignal(store, "B", {{0, 3.0f, 0.25f}});
    addSignal(store, "C", {}); // no point: a column of zeros
    EXPECT_EQ(exportText(store, dir), "Timestamp,A,B,C\n"
                                      "0.000,0,0,0\n"
                                      "0.250,1,0,0\n"
                                      "0.500,1,3,0\n"
                                      "0.750,2,3,0\n");
}

TEST(CSVConverter, CellFormats)
{
    DataStore store;
    recfiles::TempFolder dir;
    addSignal(store, "Lat", {{0, 12.345678f, 0.0f}});
    addSignal(store, "Other", {{0, 12.345678f, 0.0f}});
    addSignal(store, "Half", {{0, 0.5f, 0.0f}});
    addSignal(store, "Flags", {{4294967295u, 1.5f, 0.0f}}, true);
    addSignal(store, "Tiny", {{0, 0.00001234f, 0.0f}});
    addSignal(store, "Big", {{0, -1234567.0f, 0.0f}});
    // Columns come sorted by name, whatever the order of creation. Lat and Other hold the same
    // number but differ in digits: Other gets its 2 integer digits plus 3, so 12.346. Flags is a
    // bitmap and shows its raw value, not 1.5.
    const std::string text = exportText(store, dir, 10.0f);
    EXPECT_EQ(text, "Timestamp,Big,Flags,Half,Lat,Other,Tiny\n"
                    "0.000,0,0,0,0,0,0\n"
                    "0.010,-1234567,4294967295,0.5,12.345678,12.346,1.234e-05\n");

    // The general notation matches printf's %g for every precision the export uses.
    for (float v : {0.0001f, 123456.7f, 1e-7f, 99999.99f, 3.0e9f, -0.5f, 1e20f}) {
        DataStore one;
        addSignal(one, "V", {{0, v, 0.0f}});
        const std::string t = exportText(one, dir);
        // d counts the digits of the integer part, and the precision is d + 3: 123456.7 has 6 and
        // gets 9, while 0.0001 counts as 1 and gets 4. The cap at 4294967295 keeps the conversion
        // to uint32_t defined and gives 1e20 ten digits.
        const float m = std::fabs(v);
        int d = 1;
        for (uint32_t w = m >= 4294967295.0f ? 4294967295u : (m >= 1 ? uint32_t(m) : 0); w >= 10; w /= 10)
            ++d;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.*g", d + 3, double(v));
        EXPECT_EQ(t.substr(t.rfind(',') + 1), std::string(expected) + "\n") << v;
    }
}

TEST(CSVConverter, NoPointsOrNoFolderMeansNoFile)
{
    DataStore store;
    recfiles::TempFolder dir;
    EXPECT_EQ(exportText(store, dir), "") << "no signal";
    addSignal(store, "A", {});
    EXPECT_EQ(exportText(store, dir), "") << "no point in the acquisition";
    // The signal now has a point, so the period of 0 is the one reason left for making no file.
    store.getSignalByName("A")->addDataBufferPoint(REC, {0, 1, 1});
    EXPECT_EQ(exportText(store, dir, 0.0f), "") << "no period";

    CSVConverter missing(&store, dir.path + "/missing");
    ::testing::internal::CaptureStderr();
    missing.convert(REC, 10.0f);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("missing"), std::string::npos);
    EXPECT_TRUE(dir.files().empty());
    CSVConverter none;
    none.convert(REC, 10.0f); // no store: nothing happens
}

// Times where a 10 ms step no longer changes a float, and NaN times: the export ends.
TEST(CSVConverter, GridAlwaysAdvances)
{
    DataStore store;
    recfiles::TempFolder dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // At 262144 neighbouring floats lie 1/32 s apart, so adding 0.01 rounds back to the same
    // number. The two points are 1 s apart, which makes about 32 of the smallest possible steps
    // and explains the bounds of 30 and 40 rows.
    addSignal(store, "Late", {{0, 1.0f, 262144.0f}, {0, 2.0f, 262145.0f}});
    addSignal(store, "Odd", {{0, 5.0f, nan}});
    const std::string text = exportText(store, dir, 10.0f);
    ASSERT_FALSE(text.empty());
    size_t rows = 0;
    double previous = -1;
    // Steps from line start to line start; the newline that ends the last row puts the position at
    // the text's size and stops the loop.
    for (size_t at = text.find('\n') + 1; at < text.size(); at = text.find('\n', at) + 1) {
        const double t = std::stod(text.substr(at, text.find(',', at) - at));
        EXPECT_GE(t, previous);
        previous = t;
        ++rows;
    }
    EXPECT_GE(rows, 30u); // one float step (1/32 s) at a time
    EXPECT_LE(rows, 40u);
    EXPECT_NE(text.find(",2,0\n"), std::string::npos) << "Odd has no usable point: zeros";
}

TEST(CSVConverter, ExportLoadsBack)
{
    DataStore store;
    recfiles::TempFolder dir;
    addSignal(store, "A", {{0, 1.5f, 0.0f}, {0, 2.5f, 0.1f}, {0, -4.0f, 0.3f}});
    addSignal(store, "F", {{7, 7.0f, 0.05f}}, true);
    CSVConverter converter(&store, dir.path);
    converter.convert(REC, 100.0f);
    const auto files = dir.files();
    ASSERT_EQ(files.size(), 1u);
    store.loadAcquisition(files[0]);
    ASSERT_EQ(store.getLoadedAcquisitions().count(files[0]), 1u);
    DataBuffer* a = store.getSignalByName("A")->getDataBufferReference(files[0]);
    ASSERT_EQ(a->getSize(), 5); // rows at 0, 0.1, 0.2, 0.3, 0.4
    const FragmentedBuffer w = a->getFullBuffer(nullptr);
    // Points at 0, 0.1 and 0.3 each show one row later: 1.5 at 0.1, 2.5 at 0.2 and still at 0.3,
    // then -4 at 0.4.
    const float expected[] = {0.0f, 1.5f, 2.5f, 2.5f, -4.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w.first[i].value, expected[i]) << i;
    // F is 0 in the first row and 7 from the second on. Its raw value is restored from the text as
    // well, because F is a bitmap.
    EXPECT_EQ(store.getSignalByName("F")->getDataPointAt(files[0], -1.0f, nullptr).raw, 7u);
}

} // namespace
