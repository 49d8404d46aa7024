#pragma once
// The programmer without hardware: with KELM_SIMULATED_CAN set (to anything but "" or "0") the program puts
// its CAN adapter calls on a simulated bus inside the process, where two bootloader units answer, so REFRESH
// lists them and a HEX file flashes end to end. scripts/run.sh --demo sets it. Each flash a unit completes
// is told on standard error ("simulated CAN: unit 16 (VCU) flashed, 20 bytes").
#include <cstdint>
#include <string>

// The units on the simulated bus: identifier and name.
struct SimulatedUnitInfo {
    uint16_t id;
    const char* name;
};
inline constexpr SimulatedUnitInfo kSimulatedUnits[] = {{16, "VCU"}, {32, "BMS"}};

// Whether the variable's value asks for the simulated bus (null: not set).
bool simulatedAdapterAsked(const char* value);
// Routes every CAN adapter call to a new simulated bus with the units above; says so on standard error.
void useSimulatedAdapter();
// Both, from the environment: true when the simulated bus is in use.
bool useSimulatedAdapterIfAsked();
