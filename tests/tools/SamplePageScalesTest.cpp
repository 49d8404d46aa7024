// The sample DBC files and the simulated car against the pages that read them. Each page draws a signal
// on a scale of its own: the g-g plot's rings are 1, 2 and 3 g in m/s², the vehicle overview's motor bars
// are full at 30 A, the dashboard prints whole numbers. A signal in another unit, or a car whose values
// sit in a corner of that scale or run past it, gives a page that looks dead or overflows its frames.
#include "DrivingModel.h"

#include <dbc/Dbc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One signal as a page reads it: the unit the page assumes, the scale it draws (a bar full at `high`, a
// colour ramp, a plausible range for a printed number) and the part of that scale a drive must sweep, so
// the page visibly moves.
struct Scale {
    const char* page;
    const char* signal;
    const char* unit;
    double low, high;
    double sweep; // fraction of high - low that the simulated values must cover
};

constexpr double kThreeG = 3 * 9.8; // the g-g plot's outer ring, m/s²

const std::vector<Scale> kScales = {
    {"g-g plot", "Ax_NEBROS", "m/s²", -kThreeG, kThreeG, 0.3},
    {"g-g plot", "Ay_NEBROS", "m/s²", -kThreeG, kThreeG, 0.3},
    {"vehicle overview", "perAPPS", "%", 0, 100, 0.5},
    {"vehicle overview", "perLoadCell", "%", 0, 100, 0.3},
    {"vehicle overview", "pBrakeF", "bar", 0, 150, 0.3},
    {"vehicle overview", "aSteering", "deg", -120, 120, 0.5},
    {"vehicle overview", "M1_cMotorFL", "A", -30, 30, 0.3},
    {"vehicle overview", "M2_cMotorFR", "A", -30, 30, 0.3},
    {"vehicle overview", "M3_cMotorRL", "A", -30, 30, 0.3},
    {"vehicle overview", "M4_cMotorRR", "A", -30, 30, 0.3},
    {"vehicle overview", "vMinCell", "V", 2.5, 4.3, 0},
    {"vehicle overview", "tMaxCell", "°C", 0, 80, 0},
    {"vehicle overview", "FlowMeterFrontLine", "L/min", 0, 40, 0},
    {"pedals", "pBrakeRawFront", "bar", 0, 80, 0.3},
    {"torque", "cTV_FL", "Nm", -27, 27, 0.25},
    {"torque", "cMaxTractive_RR", "Nm", -27, 27, 0},
    {"torque", "cMaxRegen_RR", "Nm", -27, 27, 0},
    {"dashboard", "perSOC", "%", 0, 100, 0},
    {"dashboard", "vMIN", "mV", 2500, 4300, 0},
    {"dashboard", "pTRACT", "kW", -100, 120, 0.3},
    {"dashboard", "tMOT", "°C", 0, 150, 0},
    {"dashboard", "tCELL", "°C", 0, 80, 0},
    {"dashboard", "tBRAKE", "°C", 0, 1000, 0},
    {"battery page", "vCellA", "V", 2.0, 5.0, 0},
    {"battery page", "tCellGrpA", "°C", 0, 80, 0},
    {"shutdown circuit", "vSDC_Front_Bots", "V", 0, 30, 0},
};

std::map<std::string, const dbc::Signal*> sampleSignals(std::vector<std::unique_ptr<dbc::Network>>& keep)
{
    std::map<std::string, const dbc::Signal*> all;
    for (const auto& e : fs::directory_iterator(fs::path(KELM_SOURCE_DIR) / "dbc")) {
        keep.push_back(dbc::Network::loadFromFile(e.path().string()));
        for (const dbc::Message& m : keep.back()->messages())
            for (const dbc::Signal& s : m.signals())
                all[s.name()] = &s;
    }
    return all;
}

TEST(SamplePageScales, EachPageSignalHasTheUnitAndRangeThePageDraws)
{
    std::vector<std::unique_ptr<dbc::Network>> networks;
    const auto signals = sampleSignals(networks);
    for (const Scale& s : kScales) {
        const auto it = signals.find(s.signal);
        ASSERT_NE(it, signals.end()) << s.signal << " (" << s.page << ") is not in ./dbc";
        const dbc::Signal& d = *it->second;
        EXPECT_EQ(d.unit(), s.unit) << s.signal << " as the " << s.page << " reads it";
        EXPECT_LE(d.minimum(), s.low) << s.signal << ": the " << s.page << " draws down to " << s.low;
        EXPECT_GE(d.maximum(), s.high) << s.signal << ": the " << s.page << " draws up to " << s.high;
    }
}

TEST(SamplePageScales, TheSimulatedCarSweepsEachPageScaleWithoutLeavingIt)
{
    DrivingModel car(7);
    // The multi-frame cells are read through the model's own accessors, every cell counted.
    const std::map<std::string, std::function<std::vector<double>()>> cells = {
        {"vCellA",
         [&] {
             std::vector<double> v;
             for (int c = 0; c < DrivingModel::kCells; ++c)
                 v.push_back(car.cellVoltage(c));
             return v;
         }},
        {"tCellGrpA",
         [&] {
             std::vector<double> v;
             for (int g = 0; g < DrivingModel::kCellGroups; ++g)
                 v.push_back(car.cellGroupTemperature(g));
             return v;
         }},
    };
    std::map<std::string, std::pair<double, double>> seen; // lowest, highest
    for (const Scale& s : kScales)
        seen[s.signal] = {1e300, -1e300};
    // Two runs of the tractive system: pits, a drive of several laps, a stop.
    for (double t = 0; t < 400; t += 0.1) {
        car.advanceTo(t);
        for (const Scale& s : kScales) {
            std::vector<double> values;
            if (const auto c = cells.find(s.signal); c != cells.end())
                values = c->second();
            else if (const double* v = car.find(s.signal))
                values = {*v};
            auto& [lo, hi] = seen[s.signal];
            for (double v : values) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    }
    for (const Scale& s : kScales) {
        const auto [lo, hi] = seen[s.signal];
        ASSERT_LE(lo, hi) << s.signal << ": the car never sends it";
        EXPECT_GE(lo, s.low) << s.signal << " leaves the " << s.page << "'s scale";
        EXPECT_LE(hi, s.high) << s.signal << " leaves the " << s.page << "'s scale";
        EXPECT_GE(hi - lo, s.sweep * (s.high - s.low))
            << s.signal << " moves only between " << lo << " and " << hi << " " << s.unit << " on the " << s.page
            << "'s scale of " << s.low << " to " << s.high;
    }
}

} // namespace
