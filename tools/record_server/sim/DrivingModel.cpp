/*
 * Simulates an electric race car in fixed 10 ms steps and keeps the current value of every named
 * quantity in one array, v. The constructor builds a random but repeatable lap from the seed;
 * advanceTo then calls step, which works from run state to speed, forces, battery, temperatures
 * and faults, each part using results of the parts before it. find hands out pointers into v, so a
 * caller looks a name up once and reads fresh values after each advanceTo. Everything random
 * derives from the seed, so the order and number of draws shape the whole run.
 */
#include "DrivingModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Also the sample spacing of lapSteering and lapSpeed, so the table index for a moment of the lap
// is lapTime / kStep.
constexpr double kStep = 0.01; // s
constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;
constexpr double kMass = 250;          // kg with driver
constexpr double kWheelbase = 1.53;    // m
constexpr double kSteeringRatio = 4.5; // steering wheel to road wheel
constexpr double kWheelRadius = 0.2;   // m
constexpr double kGear = 14;
constexpr double kMaxPower = 80000;    // W
constexpr double kMaxMotorTorque = 21; // Nm
// Inverter current per motor newton-metre: the full torque draws a little under the 30 A the pages show.
constexpr double kAmpsPerNm = 1.35;
constexpr double kPackKWh = 8.0;
constexpr double kAmbient = 22;

// One run of the tractive system, seconds from the run's start: off, precharge, on, ready to drive
// for most of the run, then on and off again.
constexpr double kRunLength = 180;
// Each phase starts at its time, inclusive. The car is brought to a stop one second before
// kRtdEnd, so it stands still when the state leaves ready to drive.
constexpr double kPrechargeAt = 2, kTsOnAt = 4, kRtdAt = 6, kRtdEnd = 172, kTsOffAt = 175;

// The quantities, and the signal names that read them.
enum Q {
    // The order matters twice: kNames must list the same order, and step addresses neighbours by
    // offset, such as cTV_FL + w for the wheels FL, FR, RL, RR or bSDC_Front_Bots + node for the
    // seven shutdown nodes. Keep such groups together when adding entries.
    VehicleSpeed,
    perAPPS,
    perLoadCell,
    pBrakeF,
    pBrakeRawFront,
    aSteering,
    Ax_NEBROS,
    Ay_NEBROS,
    M1_cMotorFL,
    M2_cMotorFR,
    M3_cMotorRL,
    M4_cMotorRR,
    cTV_FL,
    cTV_FR,
    cTV_RL,
    cTV_RR,
    cMaxTractive_FL,
    cMaxTractive_FR,
    cMaxTractive_RL,
    cMaxTractive_RR,
    cMaxRegen_FL,
    cMaxRegen_FR,
    cMaxRegen_RL,
    cMaxRegen_RR,
    VCU_TS_State,
    ModeTargetFB,
    TVFaultMode,
    TCFaultMode,
    AccelerationRoutineFB,
    VCU_StatusBitmap,
    TCTargetFB,
    TVTargetFB,
    YRDTargetFB,
    PowerTargetFB,
    TorqueTargetFB,
    SCTargetFB,
    MUTargetFB,
    SkidTargetFB,
    AccTargetFB,
    ExpTargetFB,
    perSOC,
    E22km,
    pTRACT,
    vMIN,
    tH2O,
    tBRAKE,
    tECU,
    tIGBT,
    tCELL,
    tMOT,
    VCU_FaultWord,
    bPumpOk,
    bError_IMD,
    bWarn_CellTemp,
    bFanStall,
    PCLEDStatus,
    bAMSFaultLEDStatus,
    bIMDFaultLEDStatus,
    bTSOffLEDStatus,
    GoUpFucsia,
    M1_TMotor,
    M2_TMotor,
    M3_TMotor,
    M4_TMotor,
    tIGBTFL,
    tIGBTFR,
    tIGBTRL,
    tIGBTRR,
    tBrakeFL,
    tBrakeFR,
    tBrakeRL,
    tBrakeRR,
    M1_bError,
    M2_bError,
    M3_bError,
    M4_bError,
    bInvFL_Ready,
    tH2ORadInletLeft,
    tH2ORadInletRight,
    tH2ORadOutletLeft,
    tH2ORadOutletRight,
    FlowMeterFrontLine,
    FlowMeterRearLine,
    vSumOfCells,
    tMaxCell,
    vMinCell,
    AMS_ShutdownReason,
    bSDC_Front_Bots,
    bSDC_Front_Inertia,
    bSDC_Left_Estop,
    bSDC_Right_Estop,
    bSDC_Rear_Bspd,
    bSDC_Rear_Imd,
    bSDC_Tsms_Ams,
    vSDC_Front_Bots,
    vSDC_Front_Inertia,
    vSDC_Rear_Bspd,
    vSDC_Rear_Imd,
    QuantityCount
};

// Entry q names quantity q of the enum. One name too many does not compile, but one too few leaves
// a null pointer at the end, which find must not compare with.
const char* const kNames[QuantityCount] = {
    "VehicleSpeed",
    "perAPPS",
    "perLoadCell",
    "pBrakeF",
    "pBrakeRawFront",
    "aSteering",
    "Ax_NEBROS",
    "Ay_NEBROS",
    "M1_cMotorFL",
    "M2_cMotorFR",
    "M3_cMotorRL",
    "M4_cMotorRR",
    "cTV_FL",
    "cTV_FR",
    "cTV_RL",
    "cTV_RR",
    "cMaxTractive_FL",
    "cMaxTractive_FR",
    "cMaxTractive_RL",
    "cMaxTractive_RR",
    "cMaxRegen_FL",
    "cMaxRegen_FR",
    "cMaxRegen_RL",
    "cMaxRegen_RR",
    "VCU_TS_State",
    "ModeTargetFB",
    "TVFaultMode",
    "TCFaultMode",
    "AccelerationRoutineFB",
    "VCU_StatusBitmap",
    "TCTargetFB",
    "TVTargetFB",
    "YRDTargetFB",
    "PowerTargetFB",
    "TorqueTargetFB",
    "SCTargetFB",
    "MUTargetFB",
    "SkidTargetFB",
    "AccTargetFB",
    "ExpTargetFB",
    "perSOC",
    "E22km",
    "pTRACT",
    "vMIN",
    "tH2O",
    "tBRAKE",
    "tECU",
    "tIGBT",
    "tCELL",
    "tMOT",
    "VCU_FaultWord",
    "bPumpOk",
    "bError_IMD",
    "bWarn_CellTemp",
    "bFanStall",
    "PCLEDStatus",
    "bAMSFaultLEDStatus",
    "bIMDFaultLEDStatus",
    "bTSOffLEDStatus",
    "GoUpFucsia",
    "M1_TMotor",
    "M2_TMotor",
    "M3_TMotor",
    "M4_TMotor",
    "tIGBTFL",
    "tIGBTFR",
    "tIGBTRL",
    "tIGBTRR",
    "tBrakeFL",
    "tBrakeFR",
    "tBrakeRL",
    "tBrakeRR",
    "M1_bError",
    "M2_bError",
    "M3_bError",
    "M4_bError",
    "bInvFL_Ready",
    "tH2ORadInletLeft",
    "tH2ORadInletRight",
    "tH2ORadOutletLeft",
    "tH2ORadOutletRight",
    "FlowMeterFrontLine",
    "FlowMeterRearLine",
    "vSumOfCells",
    "tMaxCell",
    "vMinCell",
    "AMS_ShutdownReason",
    "bSDC_Front_Bots",
    "bSDC_Front_Inertia",
    "bSDC_Left_Estop",
    "bSDC_Right_Estop",
    "bSDC_Rear_Bspd",
    "bSDC_Rear_Imd",
    "bSDC_Tsms_Ams",
    "vSDC_Front_Bots",
    "vSDC_Front_Inertia",
    "vSDC_Rear_Bspd",
    "vSDC_Rear_Imd",
};

double clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

// Path curvature of the car for a steering wheel angle in degrees.
double curvature(double steeringDeg) { return std::tan(steeringDeg / kSteeringRatio * kPi / 180) / kWheelbase; }

// The smaller of grip and power, in N. Grip gives 250 * 1.2 * 9.81 = 2943 N, and the power limit
// takes over above about 27 m/s. The floor of 1 m/s avoids dividing by zero at standstill.
double driveForceLimit(double v) { return std::min(kMass * 1.2 * kG, kMaxPower / std::max(v, 1.0)); }

// Air drag plus rolling resistance in N: at 10 m/s, 66 + 36.8 = 102.8. The rolling part does not
// vanish at zero speed, so step leaves it out for a standing car.
double dragForce(double v) { return 0.5 * 1.2 * 1.1 * v * v + 0.015 * kMass * kG; }

// First-order approach of x towards target with time constant tau.
void follow(double& x, double target, double tau) { x += (target - x) * (kStep / tau); }

} // namespace

// v gets its full size here and must not be resized later, because find returns pointers into it.
DrivingModel::DrivingModel(uint64_t s) : rng(s * 0x9E3779B97F4A7C15ull + 1), seed(s), v(QuantityCount, 0.0)
{
    // The lap, the cell spreads, the group spreads and the heat phase are drawn from one generator
    // in this order. A new draw in between changes everything after it for a given seed.
    buildLap();
    std::uniform_real_distribution<double> spread(-0.012, 0.012);
    for (double& c : cellSpread)
        c = spread(rng);
    std::uniform_real_distribution<double> groupSpreadDist(-2.0, 3.0);
    for (double& g : groupSpread)
        g = groupSpreadDist(rng);
    // Phase of the 400 s wave in step, so that different seeds reach their hot spells at different
    // times.
    heatWave = std::uniform_real_distribution<double>(0, 2 * kPi)(rng);
    // A car warmed up in the pits: the first lap already shows the temperatures near their alarms.
    v[tMOT] = 78;
    v[tIGBT] = 55;
    v[tCELL] = 42;
    v[tH2O] = 40;
    v[tECU] = 35;
    // Filtered power in kW, not a temperature. With the wave at 1, 18 gives a motor target of 22 +
    // 3.2 * 18 = 79.6, close to the 78 set above.
    heat = 18;
    brakeHeat = 30;
    // A step of zero length fills the derived quantities from these starting values without moving
    // the car or changing the temperatures.
    step(0);
}

// Fills two tables indexed by time within the lap, not by distance: the steering angle first, then
// the speed that this steering allows.
void DrivingModel::buildLap()
{
    const size_t n = static_cast<size_t>(lapLength / kStep);
    lapSteering.assign(n, 0.0);
    // Corners one after another around the loop: a width, a steering peak and a direction each.
    std::uniform_real_distribution<double> gap(2.0, 6.0), width(1.5, 4.0), peak(25, 105);
    double centre = 3;
    bool left = true;
    while (true) {
        const double w = width(rng);
        // A corner has to end at least a second before the lap does, which leaves the end of the
        // lap straight. This is also what ends the loop.
        if (centre + w > lapLength - 1)
            break;
        const double a = peak(rng) * (left ? 1 : -1);
        for (size_t i = 0; i < n; ++i) {
            // x runs from -1 to 1 across the corner. The squared cosine gives the full peak in the
            // middle, half of it at x = 0.5, and fades to zero at the edges without a kink.
            const double x = (static_cast<double>(i) * kStep - centre) / w;
            if (std::fabs(x) < 1)
                lapSteering[i] += a * std::pow(std::cos(x * kPi / 2), 2);
        }
        // For these two lines left first means "change direction", true two times in three. The
        // next line turns it into the new direction from the sign of a: after a left corner (a >
        // 0) a change gives false, so right.
        left = rng() % 3 != 0; // mostly alternating, now and then two the same way
        left = left ? a < 0 : a > 0;
        // The gap runs from this corner's end to the next one's centre, so neighbours can overlap:
        // a gap of 2 s before a corner of half-width 4 s overlaps by 2 s. The angles are then
        // added.
        centre += w + gap(rng);
    }
    // The speed the car can hold at each point (lateral grip, top speed), then limited by what it
    // can gain or lose in a step, twice around so the loop closes.
    lapSpeed.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double k = std::fabs(curvature(lapSteering[i]));
        // From v² * k = 1.6 g. A steering angle of 90 degrees is 20 at the road wheel, k = 0.238,
        // and gives about 8.1 m/s. Straights have no curvature to divide by and take the 30 m/s
        // cap.
        lapSpeed[i] = std::min(30.0, k > 1e-6 ? std::sqrt(1.6 * kG / k) : 30.0);
    }
    // The first pass starts from a neighbour across the lap's seam that is not limited yet; the
    // second carries the limited values over it.
    for (int pass = 0; pass < 2; ++pass) {
        // Runs to n inclusive so that the last round limits sample 0 by the last sample. At 10 m/s
        // the car can gain about 0.11 m/s per sample.
        for (size_t i = 1; i <= n; ++i) {
            const double prev = lapSpeed[i - 1];
            const double gain = (driveForceLimit(prev) - dragForce(prev)) / kMass * kStep;
            double& here = lapSpeed[i % n];
            here = std::min(here, prev + gain);
        }
        // Backwards, so braking starts early enough for the corner ahead: at most 0.147 m/s may be
        // lost per sample. The condition counts down to 0 without wrapping the unsigned index.
        for (size_t i = n; i-- > 0;) {
            const double next = lapSpeed[(i + 1) % n];
            lapSpeed[i] = std::min(lapSpeed[i], next + 1.5 * kG * kStep);
        }
    }
}

// Draws from the same generator as the modes and targets, so adding or removing a call changes the
// later choices too.
double DrivingModel::noise(double amplitude)
{
    return std::uniform_real_distribution<double>(-amplitude, amplitude)(rng);
}

// Appends the events that start between from and to, in seconds. Each list stays in time order
// without overlaps, which the trimming at the end relies on.
void DrivingModel::scheduleEvents(double from, double to)
{
    // Separate generator so the events do not depend on how often the noise was drawn.
    std::mt19937_64 events(seed * 31 + static_cast<uint64_t>(from));
    auto add = [&](std::vector<Event>& list, double meanGap, double minLength, double maxLength) {
        // Continues after the last event when that one reaches past the window's start.
        double at = list.empty() ? from : std::max(list.back().end, from);
        while (true) {
            // The pause before an event is half to one and a half times the mean: 22.5 to 67.5 s
            // for a mean of 45.
            at += std::uniform_real_distribution<double>(0.5 * meanGap, 1.5 * meanGap)(events);
            if (at >= to)
                break;
            const double length = std::uniform_real_distribution<double>(minLength, maxLength)(events);
            list.push_back({at, at + length});
            at += length;
        }
    };
    // The four calls share one generator, so their order and arguments decide the events of the
    // lists that follow.
    add(faultEvents, 45, 2, 5);
    add(bitmapEvents, 55, 2, 5);
    add(sdcEvents, 70, 2, 4);
    add(fanEvents, 90, 3, 6);
    // Forget what lies far behind.
    for (auto* list : {&faultEvents, &bitmapEvents, &sdcEvents, &fanEvents})
        while (list->size() > 4 && (*list)[0].end < from - 60)
            list->erase(list->begin());
}

// The start counts and the end does not, so an event from 10 to 12 is over at exactly 12.
bool DrivingModel::active(const std::vector<Event>& events) const
{
    for (const Event& e : events)
        if (t >= e.start && t < e.end)
            return true;
    return false;
}

// Takes whole steps only; a remainder shorter than kStep waits for a later call, and a time
// already passed does nothing. The small tolerance keeps rounding from holding back a step that is
// due.
void DrivingModel::advanceTo(double seconds)
{
    while (t + kStep <= seconds + 1e-9) {
        t += kStep;
        step(kStep);
    }
}

void DrivingModel::step(double dt)
{
    // Keeps the events planned at least 120 s ahead, adding a 300 s window when needed.
    if (t + 120 > scheduledUntil) {
        scheduleEvents(scheduledUntil, scheduledUntil + 300);
        scheduledUntil += 300;
    }
    // Run cycle and modes.
    const int run = static_cast<int>(t / kRunLength);
    const double inRun = t - run * kRunLength;
    if (run != runIndex) {
        runIndex = run;
        const int modes[] = {1, 2, 3, 4, 12};
        v[ModeTargetFB] = modes[rng() % 5];
        v[TVFaultMode] = 1 + static_cast<double>(rng() % 5);
        v[TCFaultMode] = 1 + static_cast<double>(rng() % 2);
        lapTime = 0;
        if (soc < 0.2)
            soc = 0.95; // a charged accumulator between runs
    }
    // The phases are tested from the latest back, so the first match wins: at 173 s kRtdEnd gives
    // 3 although kRtdAt has passed too. The 1 set here remains for the first two seconds of a run.
    int ts = 1;
    if (t < 0.5)
        ts = 0;
    else if (inRun >= kTsOffAt)
        ts = 1;
    else if (inRun >= kRtdEnd)
        ts = 3;
    else if (inRun >= kRtdAt)
        ts = 4;
    else if (inRun >= kTsOnAt)
        ts = 3;
    else if (inRun >= kPrechargeAt)
        ts = 2;
    v[VCU_TS_State] = ts;
    const bool accelerationMode = v[ModeTargetFB] == 4;
    // In acceleration mode: 2 while the system is on but not ready to drive, 3 for the first five
    // seconds of driving, otherwise 1. Other modes show 1 throughout.
    v[AccelerationRoutineFB] = !accelerationMode ? 1 : ts == 3 ? 2 : ts == 4 && inRun < kRtdAt + 5 ? 3 : 1;

    // New targets come every 20 to 59 s, whatever the run state is.
    if (t >= nextTargetChange) {
        nextTargetChange = t + 20 + static_cast<double>(rng() % 40);
        v[TCTargetFB] = static_cast<double>(rng() % 11);
        v[TVTargetFB] = static_cast<double>(rng() % 101);
        v[YRDTargetFB] = static_cast<double>(rng() % 101);
        v[PowerTargetFB] = 40 + 5 * static_cast<double>(rng() % 9);
        v[TorqueTargetFB] = 12 + static_cast<double>(rng() % 10);
        v[SCTargetFB] = static_cast<double>(rng() % 101);
        v[MUTargetFB] = 80 + static_cast<double>(rng() % 71);
        v[SkidTargetFB] = static_cast<double>(rng() % 11);
        v[AccTargetFB] = static_cast<double>(rng() % 11);
        v[ExpTargetFB] = static_cast<double>(rng() % 11);
    }

    // Driving: the lap's speed, held back at the start of a run and brought to a stop at its end.
    const double before = speed;
    double steering = 0;
    if (ts == 4 && dt > 0) {
        lapTime = std::fmod(lapTime + dt, lapLength);
        const size_t i = static_cast<size_t>(lapTime / kStep) % lapSpeed.size();
        const double sinceStart = inRun - kRtdAt, untilStop = kRtdEnd - 1 - inRun;
        // Caps the speed by a 1.1 g launch, about 10.8 m/s one second after the start. The next
        // line does the same for a 1.4 g stop that ends at 171 s.
        double target = std::min(lapSpeed[i], 1.1 * kG * std::max(sinceStart, 0.0));
        target = std::min(target, 1.4 * kG * std::max(untilStop, 0.0));
        speed = std::max(0.0, target);
        steering = lapSteering[i];
    } else {
        speed = std::max(0.0, speed - 1.4 * kG * dt);
    }
    if (dt > 0)
        follow(ax, (speed - before) / dt, 0.05);
    const double k = curvature(steering);
    // Signed like the steering: positive in left corners, which the torque vectoring below depends
    // on.
    ay = speed * speed * k;
    v[VehicleSpeed] = speed * 3.6;
    v[aSteering] = clamp(steering + noise(0.3), -120, 120);
    // In m/s², as the g-g plot reads them.
    v[Ax_NEBROS] = clamp(ax + noise(0.2), -30, 30);
    v[Ay_NEBROS] = clamp(ay + noise(0.2), -30, 30);

    // Forces, pedals and power.
    const double need = kMass * ax + (speed > 0.1 ? dragForce(speed) : 0);
    // Regeneration can supply 981 N of braking, or half that above 90 % charge. The friction
    // brakes take the rest: 2000 N splits into 981 and 1019.
    const double regenLimit = kMass * 0.4 * kG * (soc > 0.9 ? 0.5 : 1.0);
    double traction = 0, regen = 0, mechanical = 0;
    if (need > 0)
        traction = need;
    else {
        regen = std::min(-need, regenLimit);
        mechanical = -need - regen;
    }
    v[perAPPS] = clamp(100 * traction / driveForceLimit(speed), 0, 100);
    // The added 20 is the driver holding the brake while the car stands ready to drive.
    v[pBrakeF] = clamp(mechanical / (kMass * 1.5 * kG) * 130 + (ts == 4 && speed < 0.1 ? 20 : 0), 0, 150);
    v[pBrakeRawFront] = clamp(v[pBrakeF] * 0.62 + noise(0.5), 0, 100);
    v[perLoadCell] = clamp((regen + mechanical) / (kMass * 1.5 * kG) * 100, 0, 100);
    // Positive when drawn from the battery, negative when charging it. Losses count both ways:
    // 1000 N at 20 m/s draws 22.2 kW, while 500 N of regeneration returns only 8.
    const double power = traction > 0 ? traction * speed / 0.9 : -regen * speed * 0.8; // W
    v[pTRACT] = clamp(power / 1000, -100, 120);

    // Torque per wheel: 45 % front, vectored towards the outside wheels in corners.
    const double wheelTorque = (traction - regen) * kWheelRadius / kGear; // motor Nm, all four
    const double vector = clamp(ay / kG * 1.5, -4, 4);
    // The shares add up to 1, and the vectoring terms cancel between left and right, so the total
    // request stays the same. At 1 g vector is 1.5, which moves 0.9 Nm in front and 1.5 at the
    // rear.
    const double requests[4] = {wheelTorque * 0.225 - vector * 0.6, wheelTorque * 0.225 + vector * 0.6,
                                wheelTorque * 0.275 - vector, wheelTorque * 0.275 + vector};
    // Full torque up to 100 degrees, then 0.4 Nm less per degree: 17 Nm at 110 and never below 5.
    // The motor temperature is still that of the previous step.
    const double derate = clamp(kMaxMotorTorque - std::max(0.0, v[tMOT] - 100) * 0.4, 5, kMaxMotorTorque);
    const double regenMax = soc > 0.9 ? 6 : 12;
    for (int w = 0; w < 4; ++w) {
        const double r = clamp(requests[w], -regenMax, derate);
        v[cTV_FL + w] = clamp(r + noise(0.05), -50, 50);
        v[cMaxTractive_FL + w] = derate;
        v[cMaxRegen_FL + w] = -regenMax;
        v[M1_cMotorFL + w] = clamp(r * kAmpsPerNm + noise(0.3), -30, 30);
    }

    // Accumulator.
    soc = std::max(0.0, soc - power * dt / (3600.0 * 1000 * kPackKWh));
    v[perSOC] = clamp(soc * 100, 0, 100);
    // Usable charge: 5 % counts as empty and 95 % as full.
    v[E22km] = clamp((soc - 0.05) / 0.9 * 100, 0, 100);
    const double ocv = 3.45 + 0.7 * soc;
    const double packCurrent = power / (ocv * kCells);
    double sum = 0, lowest = 10;
    for (int c = 0; c < kCells; ++c) {
        // Each cell drops 1.1 mV per ampere, so 100 A lowers it by 0.11 V; regeneration raises it
        // instead.
        const double cell = clamp(ocv + cellSpread[static_cast<size_t>(c)] - packCurrent * 0.0011, 2.5, 4.16);
        cellVolts[static_cast<size_t>(c)] = cell;
        sum += cell;
        lowest = std::min(lowest, cell);
    }
    v[vSumOfCells] = clamp(sum, 0, 600);
    v[vMinCell] = lowest;
    v[vMIN] = lowest * 1000; // mV

    // Temperatures follow the filtered power, more or less strongly as a slow wave comes and goes,
    // so the alarm ranges are crossed now and then.
    if (dt > 0) {
        follow(heat, std::fabs(power) / 1000, 20);
        // Swings between 0.6 and 1.4. At a heat of 18 the motor target moves between about 57 and
        // 103 degrees.
        const double wave = 0.6 + 0.8 * (0.5 + 0.5 * std::sin(2 * kPi * t / 400 + heatWave));
        follow(v[tMOT], kAmbient + 3.2 * heat * wave, 60);
        follow(v[tIGBT], kAmbient + 1.9 * heat * wave, 40);
        follow(v[tCELL], kAmbient + 1.55 * heat * wave, 150);
        follow(v[tH2O], kAmbient + 1.1 * heat * wave, 80);
        follow(v[tECU], 35 + 0.2 * heat, 100);
        // Discs take most of the braking power and lose heat faster the faster the car goes.
        brakeHeat += (mechanical * speed / 1000 * 3 - (brakeHeat - kAmbient) * (0.02 + 0.004 * speed)) * dt;
        // The discs cannot cool below ambient. At 20 m/s they lose a tenth of their excess
        // temperature per second.
        brakeHeat = clamp(brakeHeat, kAmbient, 900);
    }
    v[tBRAKE] = brakeHeat;
    const double motorOffsets[4] = {-3, -1, 2, 4};
    for (int w = 0; w < 4; ++w) {
        v[M1_TMotor + w] = v[tMOT] + motorOffsets[w];
        v[tIGBTFL + w] = v[tIGBT] + motorOffsets[w] * 0.5;
        v[tBrakeFL + w] = brakeHeat * (w < 2 ? 1.1 : 0.8) + motorOffsets[w];
    }
    double hottest = -40;
    for (int g = 0; g < kCellGroups; ++g) {
        const double temp = v[tCELL] + groupSpread[static_cast<size_t>(g)];
        groupTemps[static_cast<size_t>(g)] = temp;
        hottest = std::max(hottest, temp);
    }
    v[tMaxCell] = hottest;
    const bool pump = ts >= 2;
    v[tH2ORadInletLeft] = v[tH2O] + 2;
    v[tH2ORadInletRight] = v[tH2O] + 1.5;
    // A running pump widens the drop across the radiator with speed, 7 degrees at 10 m/s; without
    // it only 0.5 remains.
    v[tH2ORadOutletLeft] = v[tH2O] + 2 - (pump ? 4 + 0.3 * speed : 0.5);
    v[tH2ORadOutletRight] = v[tH2O] + 1.5 - (pump ? 4 + 0.28 * speed : 0.5);
    v[FlowMeterFrontLine] = pump ? 14 + 1.5 * std::sin(t / 7) + noise(0.2) : 0;
    v[FlowMeterRearLine] = pump ? 16 + 1.5 * std::sin(t / 9) + noise(0.2) : 0;

    // Faults, bitmaps and the shutdown circuit.
    const bool fault = active(faultEvents), bitmap = active(bitmapEvents), sdcOpen = active(sdcEvents);
    // The node is chosen only while the circuit is closed, so it stays the same for the whole of
    // an opening.
    if (!sdcOpen)
        sdcNode = static_cast<int>((static_cast<uint64_t>(t / 97) * 2654435761u + seed) % 7);
    // Each fault period shows one of: inverter timeout, pedal timeout, GPS timeout, torque vectoring fault.
    const unsigned faultBits[] = {2, 5, 10, 14};
    const unsigned faultKind = static_cast<unsigned>(t / 45) % 4;
    uint64_t word = 0;
    if (fault)
        word |= uint64_t{1} << faultBits[faultKind];
    // These bits are independent of the fault kind and can add up: bit 2 with bit 6 gives 68.
    if (sdcOpen)
        word |= 1u << 6;
    if (v[pTRACT] > 75)
        word |= 1u << 11;
    v[VCU_FaultWord] = static_cast<double>(word);
    const unsigned reasons[] = {1, 2, 4, 16, 32};
    v[AMS_ShutdownReason] = bitmap ? reasons[static_cast<unsigned>(t / 55) % 5] : 0;
    v[bPumpOk] = pump;
    v[bError_IMD] = 0;
    v[bWarn_CellTemp] = v[tCELL] > 55;
    v[bFanStall] = !active(fanEvents); // 1: the fan turns
    // Bit 3 comes with precharge and bit 0 with the system on: 8 in state 2, 9 from state 3.
    v[VCU_StatusBitmap] = (ts >= 3 ? 1 : 0) | (ts >= 2 ? 8 : 0);
    v[PCLEDStatus] = ts == 4 ? 0 : ts == 3 ? 1 : ts == 2 ? 3 : 7;
    // The lamps copy values set above, so they have to come after them.
    v[bAMSFaultLEDStatus] = v[AMS_ShutdownReason] != 0;
    v[bIMDFaultLEDStatus] = v[bError_IMD];
    v[bTSOffLEDStatus] = ts < 3;
    v[GoUpFucsia] = ts == 4 && v[perAPPS] > 90;
    // An inverter timeout is the front left inverter reporting an error.
    for (int m = 0; m < 4; ++m)
        v[M1_bError + m] = fault && faultKind == 0 && m == 0;
    v[bInvFL_Ready] = ts >= 3;
    for (int node = 0; node < 7; ++node)
        v[bSDC_Front_Bots + node] = !(sdcOpen && node == sdcNode);
    // Voltage after a node: the loop supply until the first open node.
    const int firstOpen = sdcOpen ? sdcNode : 7;
    const int voltageNodes[4] = {0, 1, 4, 5}; // Bots, Inertia, Bspd, Imd in chain order
    // With node 4 open, the first two read about 24 and 23.7 V and the last two read 0.
    for (int i = 0; i < 4; ++i)
        v[vSDC_Front_Bots + i] = voltageNodes[i] < firstOpen ? clamp(24 - 0.3 * voltageNodes[i] + noise(0.1), 0, 30)
                                                             : 0;
}

// The match is exact, including case. Null tells the caller that the model has no such quantity.
const double* DrivingModel::find(const std::string& signalName) const
{
    for (int q = 0; q < QuantityCount; ++q)
        if (signalName == kNames[q])
            return &v[static_cast<size_t>(q)];
    return nullptr;
}

std::string DrivingModel::firmwareText(const std::string& board) const
{
    // Seeded by board and seed, so repeated calls return the same text. std::hash differs between
    // standard libraries, and the text with it.
    std::mt19937_64 hashRng(seed ^ std::hash<std::string>{}(board));
    std::string hash;
    for (int i = 0; i < 40; ++i)
        hash += "0123456789abcdef"[hashRng() % 16];
    std::string lower;
    for (char c : board)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool dirty = board == "AMS", newBranch = board == "AMS";
    const std::string branch = board == "AMS" ? "dev/cell-balancing" : "main";
    std::string text;
    text += dirty ? '0' : '1';     // '0' means dirty
    text += newBranch ? '1' : '0'; // '1' means a new branch
    text += hash + branch + "~https://git.example.org/race/" + lower + "-fw";
    // The terminating zero becomes part of the string and counts in its size.
    text += '\0';
    return text;
}

// Swings once per lap between -80 and -44, with a ripple of 3 on top, and sits around -48 when the
// car stands. It draws no random numbers, so calling it does not disturb the simulation.
double DrivingModel::linkQuality() const
{
    const double base = speed > 0.5 ? -62 + 18 * std::sin(2 * kPi * lapTime / lapLength) : -48;
    return clamp(base + 3 * std::sin(t * 1.7), -100, -30);
}
