// Line graph without frames: signals and axes, setters, workspace form, the shared range's statics, and the
// pure pieces of the drawing (labels, read-out texts, nearest point, value descriptions).
#include "LegendText.h"
#include "LineGraphWidget.h"

#include <dbc/Network.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

// A graph without shell or controller: no recording is loaded, nothing is linked.
struct Graph : LineGraphWidget {
    // With both pointers null the tests reach setters, saving and label code without starting a
    // shell. A graph that gets no setWidgetID call is saved under the key "0", which is why later
    // tests read that key.
    Graph() : LineGraphWidget(nullptr, nullptr) {}
    // Writes the widget's scale and offset texts directly, since no frame is drawn here to fill
    // them. curveLabel reads them by signal name.
    void setTexts(const std::string& signal, const std::string& scale, const std::string& offset)
    {
        signalScalesMapping[signal] = scale;
        signalOffsetsMapping[signal] = offset;
    }
};

// Starts from an empty object, so everything in the result was written by toJson. Graph entries
// sit under "lineGraph", keyed by the widget ID as text, beside the shared "globalXAxisLimit".
nlohmann::json saved(LineGraphWidget& g)
{
    nlohmann::json doc = nlohmann::json::object();
    g.toJson(&doc);
    return doc;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST(LineGraphSettings, ANewGraphSavesTheDefaults)
{
    // The shared range is static and outlives each graph, so it is set first. Otherwise the value
    // saved below would depend on which test ran before.
    LineGraphWidget::setGlobalXAxisLimit({0.0, 10.0});
    Graph g;
    g.setWidgetID(4);
    const nlohmann::json doc = saved(g);
    const nlohmann::json& e = doc["lineGraph"]["4"];
    EXPECT_EQ(e["xAxisLimit"], nlohmann::json::parse("[-10.0, 10.0]"));
    EXPECT_EQ(e["legendLocation"], 5);
    EXPECT_EQ(e["boxSelect"], true);
    EXPECT_EQ(e["mousePosition"], true);
    EXPECT_EQ(e["crosshairShown"], false);
    // One entry per axis in ImPlot's order, X1 to X3 and then Y1 to Y3, so indexes 3 and 4 belong
    // to Y1 and Y2.
    EXPECT_EQ(e["axesFlags"], nlohmann::json::parse("[12289, 0, 0, 14337, 14593, 0]"));
    EXPECT_EQ(e["axesLimits"], nlohmann::json::parse("[[0.0,1.0],[0.0,1.0],[0.0,1.0],[0.0,1.0],[0.0,1.0],[0.0,1.0]]"));
    EXPECT_EQ(e["signalsAxis"], nlohmann::json::array());
    EXPECT_EQ(e["widgetID"], 4);
    EXPECT_EQ(doc["lineGraph"]["globalXAxisLimit"], nlohmann::json::parse("[0.0, 10.0]"));
    // nlohmann::json treats 10 and 10.0 as equal, so the comparisons above would also pass for
    // integers. The stored number type needs this check of its own.
    EXPECT_TRUE(e["xAxisLimit"][0].is_number_float());
}

TEST(LineGraphSettings, SignalsKeepTheirAxesUntilRemoved)
{
    Graph g;
    g.addSignal("Speed");
    g.setAxisID("Speed", "RealTime", ImAxis_Y2);
    g.addSignal("Speed"); // already shown: the axis that a drop chose stays
    EXPECT_EQ(g.getSignalsAxis().at("Speed").at("RealTime"), ImAxis_Y2);
    g.removeSignal("Speed");
    EXPECT_TRUE(g.getSignals().empty());
    EXPECT_FALSE(g.getSignalsAxis().count("Speed"));
    g.addSignal("Speed");
    // Removing the signal also dropped its axis entry, so adding it again starts from the default
    // Y1 and not from the earlier Y2.
    EXPECT_EQ(g.getSignalsAxis().at("Speed").at("RealTime"), ImAxis_Y1);
    g.onDeleteSignal("Speed");
    EXPECT_TRUE(g.getSignals().empty());
}

TEST(LineGraphSettings, OnlyY1AndY2AreStoredAndDrawnAndAMissingEntryIsSavedAsY1)
{
    struct Case {
        int stored;
        int kept;
    };
    // 3 and 4 are ImAxis_Y1 and ImAxis_Y2. Everything else falls back to 3, including the valid
    // ImPlot axis Y3 (5), the X axis 0 and numbers that name no axis.
    for (const Case c : {Case{3, 3}, Case{4, 4}, Case{5, 3}, Case{0, 3}, Case{-1, 3}, Case{99, 3}}) {
        Graph g;
        g.addSignal("A");
        g.addSignalAxisMappingLive({"A", c.stored});
        EXPECT_EQ(g.getSignalsAxis().at("A").at("RealTime"), c.kept) << c.stored;
        // drawAxisOf gets the unfiltered number, so it has to make the same fallback itself and
        // cannot rely on the stored value having been corrected.
        EXPECT_EQ(LineGraphWidget::drawAxisOf(c.stored), c.stored == 4 ? ImAxis_Y2 : ImAxis_Y1) << c.stored;
    }
    Graph g;
    // B goes in before A, and A is removed and added again, yet the expected array reads A, B, C.
    // The saved order therefore must not follow the order of insertion.
    g.addSignal("B");
    g.setAxisID("B", "RealTime", 4);
    g.addSignal("A");
    g.removeSignal("A");
    g.addSignal("A");
    // A live entry that is missing (a signal mapped only for a recording) is written as Y1, not 0.
    g.addSignal("C");
    // The getter returns a const reference, but the graph itself is not const, so the cast can
    // reach the map. Only the inner "RealTime" entry goes; C keeps its outer key and so must still
    // be saved.
    const_cast<std::unordered_map<std::string, std::map<std::string, int>>&>(g.getSignalsAxis())["C"].erase("RealTime");
    EXPECT_EQ(saved(g)["lineGraph"]["0"]["signalsAxis"], nlohmann::json::parse(R"([["A",3],["B",4],["C",3]])"));
}

TEST(LineGraphSettings, AxisSettersTakeAxesZeroToFiveAndOnlyUsableRanges)
{
    Graph g;
    // Indexes just outside 0 to 5 must not create an entry, which the size check below would
    // reveal as a seventh or eighth element.
    g.setAxisFlags(6, 1);
    g.setAxisFlags(-1, 1);
    g.setAxisFlags(5, 0x100);
    EXPECT_EQ(g.getAxesFlags().size(), 6u);
    EXPECT_EQ(g.getAxesFlags().at(5), 0x100);

    struct Case {
        int axis;
        double min, max;
        bool taken;
    };
    // In order: two axis numbers out of range, a reversed range, an empty one, three with a
    // non-finite end, and finally the single case that is taken.
    const Case cases[] = {
        {7, 1, 2, false},    {-1, 1, 2, false},    {2, 5, 1, false},    {2, 3, 3, false},
        {2, kNaN, 1, false}, {2, -kInf, 1, false}, {2, 0, kInf, false}, {2, -4, 8, true},
    };
    for (const Case& c : cases) {
        Graph h;
        h.setAxisLimits(c.axis, static_cast<float>(c.min), static_cast<float>(c.max));
        EXPECT_EQ(h.getAxesLimits().size(), 6u);
        const auto expect = c.taken ? std::pair<float, float>(static_cast<float>(c.min), static_cast<float>(c.max))
                                    : std::pair<float, float>(0.0f, 1.0f);
        // at() throws for an index that does not exist, so limits are compared for real axes only.
        // For 7 and -1 the size check above is the proof.
        if (c.axis >= 0 && c.axis <= 5) {
            EXPECT_EQ(h.getAxesLimits().at(c.axis), expect) << c.min << ".." << c.max;
        }

        h.setLocalXAxisLimit({c.min, c.max});
        // Computed apart from c.taken because the local X range has no axis number: the cases with
        // axis 7 and -1 are refused above, but their range 1..2 is accepted here.
        const bool usable = std::isfinite(c.min) && std::isfinite(c.max) && c.min < c.max;
        const auto local = usable ? std::pair<double, double>(c.min, c.max) : std::pair<double, double>(-10.0, 10.0);
        EXPECT_EQ(h.getLocalXAxisLimit(), local) << c.min << ".." << c.max;
    }
}

TEST(LineGraphSettings, SharedRangeStatics)
{
    LineGraphWidget::setGlobalXAxisLimit({100.0, 130.5});
    // The slider sets the width and keeps the right end: 130.5 - 30 = 100.5 becomes the new left
    // end.
    LineGraphWidget::onSliderMove(30.0f);
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(100.5, 130.5));
    // Broken ranges from a workspace are refused; a zero width (a video's timeline at its start) is kept.
    LineGraphWidget::setGlobalXAxisLimit({5.0, 1.0});
    LineGraphWidget::setGlobalXAxisLimit({kNaN, 1.0});
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(100.5, 130.5));
    // This differs from setLocalXAxisLimit, which refuses an empty range such as 3..3 and keeps
    // its old value.
    LineGraphWidget::setGlobalXAxisLimit({7.0, 7.0});
    EXPECT_EQ(LineGraphWidget::getGlobalXAxisLimit(), std::make_pair(7.0, 7.0));
    // Puts the static range back to 0..10, so the 7..7 does not reach later tests.
    LineGraphWidget::setGlobalXAxisLimit({0.0, 10.0});
}

TEST(LineGraphSettings, PackedColoursRoundTrip)
{
    Graph g;
    // 4278190335 is 0xFF0000FF. ImGui's default packing has red in the lowest byte and alpha in
    // the highest, so this is opaque red: (1, 0, 0, 1).
    g.setLocalOverrideColorU32("Speed", "RealTime", 4278190335u);
    const ImVec4 c = g.getLocalOverrideColorMap().at("Speed").at("RealTime");
    EXPECT_EQ(c.x, 1.0f);
    EXPECT_EQ(c.y, 0.0f);
    EXPECT_EQ(c.z, 0.0f);
    EXPECT_EQ(c.w, 1.0f);
    // Four different bytes, so swapped channels or a loss in the conversion to floats and back
    // would change the saved number.
    g.setLocalOverrideColorU32("Speed", "/x/lap.csv", 0x80402010u);
    const nlohmann::json colours = saved(g)["lineGraph"]["0"]["localOverrideColorMap"];
    ASSERT_EQ(colours.size(), 2u);
    // The order of the entries is not assumed: the acquisition name at index 1 selects the packed
    // colour expected at index 2.
    for (const auto& entry : colours)
        EXPECT_EQ(entry[2].get<unsigned>(), entry[1] == "RealTime" ? 4278190335u : 0x80402010u);
}

TEST(LineGraphSettings, RawPointGetterReadsTimeAndRawValue)
{
    // The fields are time, scaled value and raw value. 4000000000 does not fit a signed 32-bit
    // integer, so a getter that went through int would not return it unchanged.
    const DownsampledPoint points[] = {{1.5f, 2.25f, 7u}, {2.5f, -1.0f, 4000000000u}};
    const ImPlotPoint p = LineGraphWidget::rawPointGetter(1, const_cast<DownsampledPoint*>(points));
    EXPECT_EQ(p.x, 2.5);
    EXPECT_EQ(p.y, 4000000000.0);
}

TEST(LineGraphSettings, ShortAcquisitionNames)
{
    // The folder goes, and so does a final .csv in either case or .bin. Other endings stay, so
    // "run.csv.gz" is kept whole, while "run 2.telly" is reduced to its "2".
    const std::pair<const char*, const char*> cases[] = {
        {"RealTime", "RealTime"}, {"/x/data_1.csv", "data_1"},     {"/home/u/lap3.CSV", "lap3"}, {"/d/run.bin", "run"},
        {"/d/run 2.telly", "2"},  {"/d/run.csv.gz", "run.csv.gz"}, {"/d/run.mat", "run.mat"},    {"run.mat", "run.mat"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(LegendText::shortAcquisitionName(name), expected) << name;
}

TEST(LineGraphSettings, Labels)
{
    Graph g;
    EXPECT_EQ(g.curveLabel("Speed", "RealTime", false, "km/h"), "Speed [km/h]");
    // The texts are not known yet in a signal's first frame: nothing of them shows.
    EXPECT_EQ(g.curveLabel("Speed", "/x/lap3.csv", true, ""), "Speed (lap3) ");
    // 100.0% and +0.000 change nothing and are left out of the label. The two spaces before the
    // unit arise because the acquisition part ends in a space and the unit part begins with one.
    g.setTexts("Speed", "100.0%", "+0.000");
    EXPECT_EQ(g.curveLabel("Speed", "RealTime", true, "km/h"), "Speed (RealTime)  [km/h]");
    g.setTexts("Speed", "50.0%", "+2.000");
    EXPECT_EQ(g.curveLabel("Speed", "RealTime", true, "km/h"), "Speed (RealTime)  50.0% +2.000 [km/h]");
    EXPECT_EQ(g.curveLabel("Speed", "RealTime", false, ""), "Speed 50.0% +2.000");
}

TEST(LineGraphSettings, NearestPoint)
{
    // Times ascend but are unevenly spaced, so the ties lie at 1.5 and 3. At 1.6 the distances are
    // 0.6 and 0.4, which gives index 1.
    const std::vector<DownsampledPoint> points = {{1.0f, 0, 0}, {2.0f, 0, 0}, {4.0f, 0, 0}};
    struct Case {
        double t;
        int index;
    };
    // Before the first point the first one is taken; a tie takes the earlier point.
    for (const Case c : {Case{-5, 0}, Case{1, 0}, Case{1.4, 0}, Case{1.5, 0}, Case{1.6, 1}, Case{3, 1}, Case{3.1, 2},
                         Case{4, 2}, Case{99, 2}})
        EXPECT_EQ(LineGraphWidget::nearestPointIndex(points, c.t), c.index) << c.t;
    // -1 marks an empty list and is no usable index, so it has to be checked before a point is
    // read.
    EXPECT_EQ(LineGraphWidget::nearestPointIndex({}, 1.0), -1);
    EXPECT_EQ(LineGraphWidget::nearestPointIndex({{5.0f, 0, 0}}, 1.0), 0);
    EXPECT_EQ(LineGraphWidget::nearestPointIndex({{5.0f, 0, 0}}, 9.0), 0);
}

TEST(LineGraphSettings, ReadoutTexts)
{
    const DownsampledBuffer plain{{}, 0.0f, 0.0f};
    // The last two numbers are the window's minimum and maximum. A normalised 0.25 is turned back
    // into -5 + 0.25 * 20 = 0, and 0.5 into 5.
    const DownsampledBuffer normalisedWindow{{}, -5.0f, 15.0f};
    const std::string description = "RTD";
    struct Case {
        DownsampledPoint point;
        const DownsampledBuffer* window;
        bool normalised, raw, bitmap;
        const std::string* description;
        const char* text;
    };
    // The rows fix the precedence: a bitmap is shown in hex even when raw is set as well, raw
    // shows the integer 31 even on a normalised curve, and a description replaces the number 2.70.
    const Case cases[] = {
        {{0, 2.718f, 31}, &plain, false, false, false, nullptr, "2.72"},
        {{0, 2.718f, 31}, &plain, false, true, false, nullptr, "31"},
        {{0, 2.718f, 31}, &plain, false, false, true, nullptr, "0x1F"},
        {{0, 2.718f, 31}, &plain, false, true, true, nullptr, "0x1F"},
        {{0, 0.25f, 31}, &normalisedWindow, true, false, false, nullptr, "0.00"},
        {{0, 0.5f, 31}, &normalisedWindow, true, false, false, nullptr, "5.00"},
        {{0, 0.5f, 31}, &normalisedWindow, true, true, false, nullptr, "31"},
        {{0, 2.7f, 2}, &plain, false, false, false, &description, "RTD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineGraphWidget::readoutText(c.point, *c.window, c.normalised, c.raw, c.bitmap, c.description),
                  c.text);
}

TEST(LineGraphSettings, ValueDescriptionsAreLookedUpOnlyForFiniteValuesInRange)
{
    const std::string dbcText = "VERSION \"\"\n\nBU_: N\n\nBO_ 100 M: 8 N\n SG_ State : 0|8@1+ (1,0) [0|255] \"\" N\n\n"
                                "VAL_ 100 State 2 \"TWO\" -3 \"MINUS THREE\" 0 \"ZERO\";\n";
    const auto network = dbc::Network::loadFromString(dbcText, "test.dbc");
    // A borrowed pointer into the loaded network, which therefore has to stay alive until the last
    // lookup.
    const dbc::Signal* state = &network->messages().front().signals().front();
    struct Case {
        double value;
        const char* text; // null: no description
    };
    // Values are cut towards zero before the lookup: -3.9 finds the entry for -3, where rounding
    // would look for -4, and -0.5 finds 0. NaN, infinities and 1e30 must be refused before the
    // conversion, which C++ leaves undefined for them.
    const Case cases[] = {{2.7, "TWO"},    {2.0, "TWO"},    {-3.9, "MINUS THREE"}, {-0.5, "ZERO"},  {5.0, nullptr},
                          {kNaN, nullptr}, {kInf, nullptr}, {-kInf, nullptr},      {1e30, nullptr}, {-1e30, nullptr}};
    for (const Case& c : cases) {
        const std::string* found = LineGraphWidget::valueDescription(state, c.value);
        if (c.text) {
            // Fatal on purpose, because the next line dereferences the pointer.
            ASSERT_NE(found, nullptr) << c.value;
            EXPECT_EQ(*found, c.text);
        } else {
            EXPECT_EQ(found, nullptr) << c.value;
        }
    }
    EXPECT_EQ(LineGraphWidget::valueDescription(nullptr, 2.0), nullptr);
}
