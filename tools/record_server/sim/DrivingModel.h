#pragma once
// A small race car on a loop of about 90 s, stepped every 10 ms: what the driver does (pedals,
// steering), what the car answers (speed, accelerations, torques, currents), the tractive system's
// run cycle (off, precharge, on, ready to drive and back, about every 3 minutes), temperatures that
// follow the power, the accumulator's charge and cells, and now and then a fault, a bitmap bit and
// an open shutdown-circuit node for a few seconds. Everything follows from the seed, so a seed
// replays the same drive.
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

class DrivingModel {
public:
    static constexpr int kCells = 144;
    static constexpr int kCellGroups = 48;

    explicit DrivingModel(uint64_t seed);

    // Steps the model up to `seconds` of simulated time (never backwards).
    void advanceTo(double seconds);
    double time() const { return t; }

    // The value slot of a signal the model knows by name, or null. The pointer stays valid and
    // always holds the value of the current step.
    const double* find(const std::string& signalName) const;

    double cellVoltage(int cell) const { return cellVolts[static_cast<size_t>(cell % kCells)]; }
    double cellGroupTemperature(int group) const { return groupTemps[static_cast<size_t>(group % kCellGroups)]; }
    // The firmware identity text of a board ("VCU", "AMS", ...): dirty flag, new-branch flag, a
    // 40-digit hash, branch, '~', repository URL and a closing NUL.
    std::string firmwareText(const std::string& board) const;

    // Radio link quality in dBm.
    double linkQuality() const;

private:
    struct Event {
        double start = 0, end = 0;
    };
    void buildLap();
    void step(double dt);
    void scheduleEvents(double from, double to);
    bool active(const std::vector<Event>& events) const;
    double noise(double amplitude);

    std::mt19937_64 rng;
    uint64_t seed;
    double t = 0;

    // The lap, sampled every 10 ms: steering wheel angle and the speed the driver can hold there.
    std::vector<double> lapSteering, lapSpeed;
    double lapLength = 90.0;

    // Run cycle.
    int runIndex = -1;
    double speed = 0;      // m/s
    double ax = 0, ay = 0; // m/s^2
    double lapTime = 0;

    // Slowly varying state.
    double soc = 0.95, energyLeft = 1.0;
    double heat = 0;      // filtered electrical power, kW
    double brakeHeat = 0; // brake disc temperature above ambient
    double heatWave = 0;
    double nextTargetChange = 0;
    std::vector<Event> faultEvents, bitmapEvents, sdcEvents, fanEvents;
    int sdcNode = 0;
    double scheduledUntil = 0;

    std::array<double, kCells> cellVolts{};
    std::array<double, kCells> cellSpread{};
    std::array<double, kCellGroups> groupTemps{};
    std::array<double, kCellGroups> groupSpread{};

    // The named values, indexed by the quantities of DrivingModel.cpp; sized once, so their
    // addresses never change.
    std::vector<double> v;
};
