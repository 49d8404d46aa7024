// The race dashboard: what it shows for the values at the cursor (mode layouts, state names and colours, the
// first open shutdown-circuit node, targets and readings), the fallback names, and its colours by layout.
#include "CarPagesFixture.h"

#include "DashboardWidget.h"
#include "PageHelpers.h"

#include <cmath>
#include <limits>

namespace {

// same() compares these exactly, so each component must be the very float that the view returns.
const ImVec4 yellow(1, 1, 0, 1), orange(1, 0.5f, 0, 1), red(1, 0, 0, 1), green(0, 1, 0, 1);

bool same(const ImVec4& a, const ImVec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// Whether any vertex of the window's draw list has this colour.
bool drawsColour(ImGuiWindow* w, const ImVec4& c)
{
    // Vertices store packed 8-bit channels, so the float colour goes through the same packing,
    // style alpha included, before the comparison: 0.2 becomes 51 of 255.
    const ImU32 u = ImGui::GetColorU32(c);
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
        if (v.col == u)
            return true;
    return false;
}

} // namespace

// Values are checked on the View struct without drawing the panel; only the frame colour test adds
// a DashboardWidget and turns frames.
class Dashboard : public CarPages {
protected:
    DashboardWidget::View view()
    {
        // The reader is built anew on each call and the result is a snapshot, so a test has to
        // call view() again after set() to see the new values.
        return DashboardWidget::readView(pages::CursorReader(controller(), gui.get()), controller());
    }
    static std::vector<std::string> labels(const std::array<DashboardWidget::Cell, 3>& cells)
    {
        return {cells[0].label, cells[1].label, cells[2].label};
    }
};

TEST_F(Dashboard, ModeChoosesItsNameAndTheLayoutOfItsTargets)
{
    struct Row {
        double mode;
        const char* name;
        // True for one mode each: 4 sets acceleration and 2 sets endurance. The DV variant, mode
        // 9, shares the acceleration name but neither its flag nor its second row.
        bool acceleration, endurance;
        std::vector<std::string> targets, second;
    };
    // Three modes depart from the common labels: 4 replaces the whole second row, 3 shows SC and
    // SKID, and 2 blanks the SOC label. 13 and 255 cover numbers without a name, which keep the
    // common labels.
    const Row rows[] = {
        {4, "ACCELERATION", true, false, {"TC", "SOC", "TV"}, {"MU", "ACC", "EXP"}},
        {9, "ACCELERATION DV", false, false, {"TC", "SOC", "TV"}, {"TRQ", "YRD", "PWR"}},
        {3, "SKIDPAD", false, false, {"TC", "SOC", "SC"}, {"SKID", "YRD", "PWR"}},
        {10, "SKIDPAD DV", false, false, {"TC", "SOC", "TV"}, {"TRQ", "YRD", "PWR"}},
        {2, "ENDURANCE", false, true, {"TC", "", "TV"}, {"TRQ", "YRD", "PWR"}},
        {12, "TRACKDRIVE", false, false, {"TC", "SOC", "TV"}, {"TRQ", "YRD", "PWR"}},
        {13, "UNDEFINED", false, false, {"TC", "SOC", "TV"}, {"TRQ", "YRD", "PWR"}},
        {255, "UNDEFINED", false, false, {"TC", "SOC", "TV"}, {"TRQ", "YRD", "PWR"}},
    };
    // Has to come before the first set(), while the mode signal still has no samples.
    EXPECT_EQ(view().modeName, "UNDEFINED") << "no samples at all";
    for (const Row& r : rows) {
        set({{"ModeTargetFB", r.mode}});
        const DashboardWidget::View v = view();
        EXPECT_EQ(v.modeName, r.name) << r.mode;
        EXPECT_EQ(v.acceleration, r.acceleration) << r.mode;
        EXPECT_EQ(v.endurance, r.endurance) << r.mode;
        EXPECT_EQ(labels(v.targets), r.targets) << r.mode;
        EXPECT_EQ(labels(v.secondTargets), r.second) << r.mode;
    }
}

TEST_F(Dashboard, StatesShowTheirNamesInTheirColours)
{
    struct Row {
        const char* signal;
        double value;
        const char* text;
        ImVec4 colour; // w = 0: the text colour
    };
    // Alpha 0 is a safe marker because the four real colours all have alpha 1. It is resolved to
    // textColour() at the comparison.
    const ImVec4 text(0, 0, 0, 0);
    // Each signal also gets a number just past or outside its named states, such as 7, 12 or 4,
    // which must read UKN in the plain text colour.
    const Row rows[] = {
        {"VCU_TS_State", 0, "UKN", text},         {"VCU_TS_State", 1, "TS OFF", green},
        {"VCU_TS_State", 2, "PRE", text},         {"VCU_TS_State", 3, "TS ON", orange},
        {"VCU_TS_State", 4, "RTD", red},          {"VCU_TS_State", 7, "UKN", text},
        {"TVFaultMode", 1, "FULL", text},         {"TVFaultMode", 2, "DIFF", yellow},
        {"TVFaultMode", 3, "T4", orange},         {"TVFaultMode", 4, "ACC", red},
        {"TVFaultMode", 11, "TECH V", red},       {"TVFaultMode", 12, "UKN", text},
        {"TCFaultMode", 1, "TC ACT", text},       {"TCFaultMode", 2, "TC PASS", yellow},
        {"TCFaultMode", 3, "TC OFF", red},        {"TCFaultMode", 4, "UKN", text},
        {"AccelerationRoutineFB", 3, "GO", text}, {"AccelerationRoutineFB", 4, "UKN", text},
    };
    for (const Row& r : rows) {
        set({{r.signal, r.value}});
        const DashboardWidget::View v = view();
        const std::string s = r.signal;
        const std::string shown = s == "VCU_TS_State"  ? v.tsText
                                  : s == "TVFaultMode" ? v.tvText
                                  : s == "TCFaultMode" ? v.tcText
                                                       : v.routineText;
        EXPECT_EQ(shown, r.text) << s << " " << r.value;
        // The routine text has no colour compared here, so the colour in its rows is only a
        // filler.
        if (s == "AccelerationRoutineFB")
            continue;
        const ImVec4 colour = s == "VCU_TS_State" ? v.tsColor : s == "TVFaultMode" ? v.tvColor : v.tcColor;
        EXPECT_TRUE(same(colour, r.colour.w == 0 ? textColour() : r.colour)) << s << " " << r.value;
    }
}

TEST_F(Dashboard, TargetsAndReadingsAreTruncatedIntegers)
{
    set({{"ModeTargetFB", 2},
         {"TCTargetFB", 17},
         {"TVTargetFB", 3},
         {"TorqueTargetFB", 250},
         {"YRDTargetFB", 40},
         {"PowerTargetFB", 80},
         {"perSOC", 56},
         {"E22km", 12.34},
         {"tH2O", 31},
         {"tBRAKE", 412},
         {"vMIN", 3.456},
         {"pTRACT", -12.3},
         {"tECU", -40},
         {"tIGBT", 64},
         {"tCELL", 45},
         {"tMOT", 99}});
    // Truncation goes towards zero: 3.456 gives 3 and -12.3 gives -12, where rounding down would
    // give -13. The energy figure is the exception and keeps two decimals.
    const DashboardWidget::View v = view();
    EXPECT_EQ(v.targets[0].value, "17");
    EXPECT_EQ(v.targets[2].value, "3");
    EXPECT_EQ(v.secondTargets[0].value, "250");
    EXPECT_EQ(v.secondTargets[1].value, "40");
    EXPECT_EQ(v.secondTargets[2].value, "80");
    EXPECT_EQ(v.energyText, "12.34 %");
    EXPECT_EQ(v.chargeText, "56 %");
    // Same order as the signals set above, from tH2O to tMOT. The values all differ, so two
    // swapped cells would fail.
    const std::array<std::string, 8> block = {"31", "412", "3", "-12", "-40", "64", "45", "99"};
    EXPECT_EQ(v.blockValues, block);
}

TEST_F(Dashboard, ShutdownCircuitNamesItsFirstOpenNodeInNameOrder)
{
    const std::vector<std::string> nodes = {"bSDC_Front_Bots", "bSDC_Front_Inertia", "bSDC_Left_Estop",
                                            "bSDC_Rear_Bspd",  "bSDC_Rear_Imd",      "bSDC_Right_Estop",
                                            "bSDC_Tsms_Ams"};
    // Writes every node on each call, 0 for open and 1 for closed, so the nodes opened by an
    // earlier call do not carry over into the next one.
    auto circuit = [&](std::set<std::string> open) {
        std::vector<std::pair<std::string, double>> values;
        for (const std::string& n : nodes)
            values.emplace_back(n, open.count(n) ? 0.0 : 1.0);
        set(values);
        return view().sdcText;
    };
    // Runs before circuit() has given any node a sample. With all of them open, the first in name
    // order is bSDC_Front_Bots.
    EXPECT_EQ(view().sdcText, "Bots") << "a node without samples reads raw 0: open";
    EXPECT_EQ(circuit({}), "SDC");
    // bSDC_Left_Estop sorts before bSDC_Tsms_Ams, so Ams stays unnamed although it is open too.
    EXPECT_EQ(circuit({"bSDC_Tsms_Ams", "bSDC_Left_Estop"}), "Estop") << "only the first open node is named";
    EXPECT_EQ(circuit({"bSDC_Rear_Imd"}), "Imd");

    // The text is the third part between underscores, not the last: SDC_Front_Bots_2 gives Bots. A
    // name whose third part is empty or absent comes back whole.
    for (auto [name, text] : {std::pair<const char*, const char*>{"bSDC_Tsms_Ams", "Ams"},
                              {"SDC_Front_Bots_2", "Bots"},
                              {"bSDC_Front_", "bSDC_Front_"},
                              {"ShutdownLoop", "ShutdownLoop"}})
        EXPECT_EQ(DashboardWidget::sdcNodeText(name), text) << name;
}

TEST_F(Dashboard, FallbackNamesAndValuesThatAreNoInteger)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Neither name has samples: the second is read, as zeros.
    EXPECT_EQ(pages::CursorReader(controller(), gui.get()).fallbackName(DashboardWidget::tcTargetSignals), "TCTarget");
    // Samples only under the older names; TCTarget and TVFaultModeVCU are IEEE floats in the test DBC.
    set({{"TCTarget", 3e9},
         {"TVTarget", 21},
         {"TVFaultModeVCU", nan},
         {"TCFaultModeVCU", 2},
         {"YRDTarget", 7},
         {"PowerTarget", 60},
         {"TorqueTarget", 140}});
    DashboardWidget::View v = view();
    // 3e9 is above the int limit of 2147483647 but exactly representable as a float, so the
    // printed digits are exact.
    EXPECT_EQ(v.targets[0].value, "3000000000") << "an integer past int prints its truncated float";
    EXPECT_EQ(v.targets[2].value, "21");
    EXPECT_EQ(v.tvText, "UKN") << "a state that is no number counts as entry 0";
    EXPECT_TRUE(same(v.tvColor, textColour()));
    EXPECT_EQ(v.tcText, "TC PASS");
    EXPECT_EQ(v.secondTargets[0].value, "140");
    EXPECT_EQ(v.secondTargets[2].value, "60");

    set({{"TCTarget", -std::numeric_limits<double>::infinity()}, {"TVFaultModeVCU", 2.9}});
    v = view();
    // Infinity does not fit an int either and takes the same float path.
    EXPECT_EQ(v.targets[0].value, "-inf");
    EXPECT_EQ(v.tvText, "DIFF") << "2.9 truncates to 2";
    // Once the preferred name has samples it wins.
    set({{"TCTargetFB", 5}, {"TVFaultMode", 3}});
    v = view();
    // The older names were given -inf and 2.9 just before, so 5 and T4 can only come from the
    // preferred signals.
    EXPECT_EQ(v.targets[0].value, "5");
    EXPECT_EQ(v.tvText, "T4");
}

TEST_F(Dashboard, FontScaleFollowsTheTighterOfWidthAndHeight)
{
    // Column width, window height, width of "_________" and height of "|".
    const float wideShort = DashboardWidget::fontScale(400, 150, 60, 15);
    // The height gives 9.5 / 19.5, about 0.49, and the width 400 / 78, about 5.1; the smaller one
    // wins.
    EXPECT_FLOAT_EQ(wideShort, (0.95f * 150 / 15) / (1.3f * 15)) << "from the height";
    const float narrowTall = DashboardWidget::fontScale(50, 2000, 60, 15);
    // Here the width gives 50 / 78, about 0.64, against about 6.5 from the height.
    EXPECT_FLOAT_EQ(narrowTall, 50 / (1.3f * 60)) << "from the width";
    // The width candidate becomes 1 and the height still allows about 6.5, so the result is 1. The
    // next case is the mirror image, with about 5.1 from the width.
    EXPECT_FLOAT_EQ(DashboardWidget::fontScale(-5, 2000, 60, 15), 1.0f) << "a candidate not positive counts as 1";
    EXPECT_FLOAT_EQ(DashboardWidget::fontScale(400, -1, 60, 15), 1.0f);
}

TEST_F(Dashboard, FrameColoursFollowTheLayoutAndTheCircuit)
{
    auto* page = addPanel<DashboardWidget>();
    place(page, ImVec2(10, 10), ImVec2(700, 500));
    start();
    const ImVec4 lightFrame(0.2f, 0.2f, 0.2f, 1), darkFrame(0.8f, 0.8f, 0.8f, 1);
    const ImVec4 closed(0.251f, 0.753f, 0.341f, 1), accent(0.7f, 0.125f, 0.16f, 1);
    ASSERT_TRUE(turn());
    ImGuiWindow* w = windowOf(page);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(drawsColour(w, darkFrame));
    EXPECT_FALSE(drawsColour(w, lightFrame));
    EXPECT_FALSE(drawsColour(w, closed)) << "no samples: the circuit reads open";

    gui->setColorLayout(LIGHT);
    std::vector<std::pair<std::string, double>> closedCircuit;
    // Takes the node names from the controller, so every node it knows is closed; a single one
    // left without samples would keep the circuit open.
    for (const auto& [name, signal] : controller()->getSDCNodes())
        closedCircuit.emplace_back(name, 1.0);
    set(closedCircuit);
    // The draw list holds the last drawn frame, so the new layout and samples show only after
    // another turn.
    ASSERT_TRUE(turn());
    EXPECT_TRUE(drawsColour(w, lightFrame));
    // This colour is present under both layouts, so the light frame colour is what tells them
    // apart.
    EXPECT_TRUE(drawsColour(w, darkFrame)) << "the mode name keeps its colour";
    EXPECT_TRUE(drawsColour(w, closed));
    EXPECT_TRUE(drawsColour(w, accent));
}
