// The signal search over a fixed table of signals: the query forms, the approximate fallback and its window,
// the results handed to a panel through the edit callback.
#include "DataMessage.h"
#include "KelmController.h"
#include "OfflineController.h"
#include "QuickAddWidget.h"
#include "SignalSearch.h"
#include "SimpleDataSignal.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

class SignalTable {
public:
    SignalTable()
    {
        add("AccelPedal", &vcu);
        add("BrakePressure", &vcu);
        add("Ax_NEBROS", &imu);
        add("ay_nebros", &imu);
        add("CellVoltageMax", &bms);
        add("CellTempMax", &bms);
        add("CellTempMin", &bms);
        add("SpeedFL", &inverter);
        add("Power", nullptr); // an expression: it belongs to no message
        vcu.setNodeName("VCU");
        imu.setNodeName("IMU");
        bms.setNodeName("bms_master");
        inverter.setNodeName("Inverter");
    }
    void add(const std::string& name, DataMessage* message)
    {
        owned.push_back(std::make_unique<SimpleDataSignal>());
        owned.back()->setName(name);
        owned.back()->setParentMessage(message);
        table[name] = owned.back().get();
    }

    DataMessage vcu, imu, bms, inverter;
    std::vector<std::unique_ptr<SimpleDataSignal>> owned;
    SignalSearch::Table table;
};

std::set<std::string> sorted(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// The search as a plain reading of its rules: every name scored with the signal class's own similarity, sorted
// best first, taken until the first one more than the window below the best.
std::set<std::string> referenceApproximate(const SignalSearch::Table& table, std::string query)
{
    if (!query.empty() && query.back() == '*')
        query.pop_back();
    std::vector<ApproximateScore> scores;
    for (const auto& entry : table)
        scores.push_back({SimpleDataSignal::approximateStringSearch(entry.first, query), entry.first});
    std::sort(scores.begin(), scores.end());
    std::set<std::string> names;
    for (const ApproximateScore& s : scores) {
        if (scores.front().score - s.score > SignalSearch::APPROXIMATE_WINDOW)
            break;
        names.insert(s.name);
    }
    return names;
}

} // namespace

TEST(SignalSearch, QueryFormsGiveTheirResultsAndApproximateFlag)
{
    SignalTable t;
    const std::set<std::string> all = {"AccelPedal",  "BrakePressure", "Ax_NEBROS", "ay_nebros", "CellVoltageMax",
                                       "CellTempMax", "CellTempMin",   "SpeedFL",   "Power"};
    struct Case {
        const char* query;
        std::set<std::string> names;
        bool approximate;
    };
    const Case cases[] = {
        {"", all, false},
        {"*", all, false},
        {"!BMS", {"CellVoltageMax", "CellTempMax", "CellTempMin"}, false},
        {"!bms*", {"CellVoltageMax", "CellTempMax", "CellTempMin"}, false},
        {"!",
         {"AccelPedal", "BrakePressure", "Ax_NEBROS", "ay_nebros", "CellVoltageMax", "CellTempMax", "CellTempMin",
          "SpeedFL"},
         false},                 // every signal with a message, never "Power"
        {"!nowhere", {}, false}, // node and prefix searches never go approximate
        {"_Ax", {"Ax_NEBROS"}, false},
        {"_A", {"AccelPedal", "Ax_NEBROS", "ay_nebros"}, false},
        {"_ax*", {"Ax_NEBROS"}, false},
        {"_", {}, false},
        {"_zz", {}, false},
        {"NEBROS", {"Ax_NEBROS", "ay_nebros"}, false},
        {"nebros*", {"Ax_NEBROS", "ay_nebros"}, false},
        {"celltemp", {"CellTempMax", "CellTempMin"}, false},
        {"Pwoer", {"Power"}, true},                        // 80 against at most 60 for any other name
        {"CelTemp", {"CellTempMax", "CellTempMin"}, true}, // two equal best; CellVoltageMax is 20 below
        {"CelTemp*", {"CellTempMax", "CellTempMin"}, true},
    };
    for (const Case& c : cases) {
        const SignalSearch::Result r = SignalSearch::find(t.table, c.query);
        EXPECT_EQ(sorted(r.names), c.names) << "query '" << c.query << "'";
        EXPECT_EQ(r.names.size(), c.names.size()) << "duplicates for '" << c.query << "'";
        EXPECT_EQ(r.approximate, c.approximate) << "query '" << c.query << "'";
    }
}

TEST(SignalSearch, ApproximateResultsMatchTheSignalClassScoreAndWindow)
{
    SignalTable t;
    for (const char* extra : {"CellTmpMax", "CeTempMx", "Spd", "pedalAccel", "x", "AccelPedalLeft"})
        t.add(extra, nullptr);
    for (const char* query : {"CelTemp", "acelpedl", "zz", "SpeedRR", "Tpm*", "q", "CelTmepMax"}) {
        const SignalSearch::Result r = SignalSearch::find(t.table, query);
        ASSERT_TRUE(r.approximate) << query << " found " << r.names.front();
        EXPECT_EQ(sorted(r.names), referenceApproximate(t.table, query)) << query;
    }
}

TEST(SignalSearch, SeveralTrailingStarsLoseOneWhateverTheTableOrder)
{
    // The same names in tables of different bucket counts walk in different orders.
    SignalTable small;
    small.add("Speed*RR", nullptr);
    SignalSearch::Table large(1024);
    large.insert(small.table.begin(), small.table.end());
    for (const auto* table : {&small.table, &large}) {
        const SignalSearch::Result r = SignalSearch::find(*table, "Speed**");
        EXPECT_EQ(sorted(r.names), std::set<std::string>{"Speed*RR"});
        EXPECT_FALSE(r.approximate);
    }
}

TEST(SignalSearch, EmptyTableFindsNothingAndIsNotApproximate)
{
    const SignalSearch::Table empty;
    for (const char* query : {"", "abc", "!x", "_x"}) {
        const SignalSearch::Result r = SignalSearch::find(empty, query);
        EXPECT_TRUE(r.names.empty()) << query;
        EXPECT_FALSE(r.approximate) << query;
    }
}

// A panel of the Quick Add kind that only collects results.
class ResultPanel : public QuickAddWidget {
public:
    ResultPanel() : QuickAddWidget(nullptr, nullptr) {}
};

TEST(SignalSearch, EditCallbackReplacesTheTargetsResults)
{
    KelmController controller(offlineControllerOptions(std::string(KELM_SOURCE_DIR) + "/dbc"));
    const size_t tableSize = controller.getSimpleDataSignals().size();

    ResultPanel panel;
    SearchRecord record{&controller, &panel, false};
    auto edit = [&](std::string text) {
        ImGuiInputTextCallbackData data{};
        data.EventFlag = ImGuiInputTextFlags_CallbackEdit;
        data.UserData = &record;
        data.Buf = text.data();
        data.BufTextLen = static_cast<int>(text.size());
        data.BufSize = data.BufTextLen + 1;
        EXPECT_EQ(Widget::onEditCallback(&data), 0);
    };

    panel.addSignalToShow("stale");
    edit("TargetFB");
    const std::set<std::string> found = panel.getSignalToShow();
    EXPECT_EQ(found.count("stale"), 0u);
    EXPECT_EQ(found.count("AccTargetFB"), 1u);
    EXPECT_EQ(found.count("TorqueTargetFB"), 1u);
    EXPECT_FALSE(record.approximate);

    edit("TorqeTargetFV"); // no substring match
    EXPECT_TRUE(record.approximate);
    EXPECT_EQ(panel.getSignalToShow().count("TorqueTargetFB"), 1u);

    edit("");
    EXPECT_FALSE(record.approximate);
    EXPECT_EQ(panel.getSignalToShow().size(), tableSize);
    EXPECT_EQ(controller.getSimpleDataSignals().size(), tableSize); // searching adds no entry

    // Records without a controller or a target are left alone.
    record.controller = nullptr;
    edit("Acc");
    EXPECT_TRUE(panel.getSignalToShow().empty());
    record.target = nullptr;
    edit("Acc");
    EXPECT_EQ(Widget::onEditCallback(nullptr), 0);
}
