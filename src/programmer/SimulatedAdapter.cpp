/*
 * Puts an in-process bus behind the program's CAN adapter calls when the environment asks for it.
 * The backend passes each call on to the simulated bus and watches successful writes for the
 * command that ends a flash. It then looks the unit up by id and reports its size on standard
 * error.
 */
#include "SimulatedAdapter.h"

#include <pcan/SimulatedBus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The simulated bus as the program sees it, telling each completed flash on standard error.
class AnnouncingBus : public pcan::Backend {
public:
    AnnouncingBus() : bus(std::make_shared<pcan::SimulatedBus>())
    {
        bus->keepSent(false);
        // Units are added in table order, so index i means the same unit in units and in
        // kSimulatedUnits; announce relies on this for the name.
        for (const SimulatedUnitInfo& unit : kSimulatedUnits)
            units.push_back(&bus->addUnit(unit.id, unit.name));
    }

    TPCANStatus initialize(TPCANHandle channel, TPCANBaudrate bitRate) override
    {
        return bus->initialize(channel, bitRate);
    }
    TPCANStatus filterMessages(TPCANHandle channel, DWORD from, DWORD to, TPCANMode mode) override
    {
        return bus->filterMessages(channel, from, to, mode);
    }
    TPCANStatus read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp) override
    {
        return bus->read(channel, message, timestamp);
    }
    TPCANStatus write(TPCANHandle channel, const TPCANMsg& message) override
    {
        // The bus handles the message first, so a refused write announces nothing and the size is
        // read after the command was taken. The id is little-endian: bytes 0x20 and 0x01 give
        // 0x120, or 288.
        const TPCANStatus result = bus->write(channel, message);
        // A terminate command (0x05 on 0xE0, the unit's id in bytes 1 and 2) ends a unit's flash.
        if (result == PCAN_ERROR_OK && message.ID == 0xE0 && message.LEN == 7 && message.DATA[0] == 0x05)
            announce(static_cast<uint16_t>(message.DATA[1] | message.DATA[2] << 8));
        return result;
    }
    TPCANStatus uninitialize(TPCANHandle channel) override { return bus->uninitialize(channel); }
    std::string channelName(TPCANHandle channel) const override { return bus->channelName(channel); }

private:
    // An id that belongs to no simulated unit prints nothing.
    void announce(uint16_t id) const
    {
        for (size_t i = 0; i < units.size(); ++i)
            if (units[i]->id() == id)
                std::fprintf(stderr, "simulated CAN: unit %u (%s) flashed, %zu bytes\n", unsigned(id),
                             kSimulatedUnits[i].name, units[i]->memorySize());
    }

    std::shared_ptr<pcan::SimulatedBus> bus;
    std::vector<pcan::SimulatedUnit*> units; // owned by the bus, in the order of kSimulatedUnits
};

} // namespace

// Only an unset variable, an empty one and exactly "0" decline; "00" or "no" turns the simulation
// on.
bool simulatedAdapterAsked(const char* value) { return value && *value && std::strcmp(value, "0") != 0; }

void useSimulatedAdapter()
{
    pcan::setBackend(std::make_shared<AnnouncingBus>());
    std::fprintf(stderr, "simulated CAN: the programmer talks to units");
    for (const SimulatedUnitInfo& unit : kSimulatedUnits)
        std::fprintf(stderr, " %u (%s)", unsigned(unit.id), unit.name);
    std::fprintf(stderr, " on a simulated bus\n");
}

bool useSimulatedAdapterIfAsked()
{
    if (!simulatedAdapterAsked(std::getenv("KELM_SIMULATED_CAN")))
        return false;
    useSimulatedAdapter();
    return true;
}
