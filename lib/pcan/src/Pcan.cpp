/*
 * Forwards each CAN_* call to the back end chosen at that moment, SocketCAN as long as none is
 * set. A call copies the shared pointer under the selection lock and runs the back end after
 * releasing it, so a slow call does not hold up a switch, and a replaced back end lives until its
 * last call returns.
 */
#include "pcan/Pcan.h"

#include <mutex>

#include "pcan/SimulatedBus.h"
#include "pcan/SocketCan.h"

namespace pcan {

namespace {
std::mutex selectionMutex;
std::shared_ptr<Backend> selected;

std::shared_ptr<Backend> systemBackend()
{
    // Built on first use, so a process that selects another back end before its first call does
    // not create it. Later returns to SocketCAN get this same object, with the channel state it
    // had.
    static const std::shared_ptr<Backend> socketCan = std::make_shared<SocketCanBackend>();
    return socketCan;
}
} // namespace

void setBackend(std::shared_ptr<Backend> backend)
{
    std::lock_guard lock(selectionMutex);
    selected = std::move(backend);
}

std::shared_ptr<Backend> currentBackend()
{
    {
        std::lock_guard lock(selectionMutex);
        if (selected)
            return selected;
    }
    return systemBackend();
}

std::shared_ptr<SimulatedBus> useSimulatedBus()
{
    auto bus = std::make_shared<SimulatedBus>();
    setBackend(bus);
    return bus;
}

void useSocketCan() { setBackend(nullptr); }

std::string channelName(TPCANHandle channel) { return currentBackend()->channelName(channel); }

} // namespace pcan

TPCANStatus CAN_Initialize(TPCANHandle channel, TPCANBaudrate bitRate, TPCANType, DWORD, WORD)
{
    return pcan::currentBackend()->initialize(channel, bitRate);
}

TPCANStatus CAN_FilterMessages(TPCANHandle channel, DWORD from, DWORD to, TPCANMode mode)
{
    return pcan::currentBackend()->filterMessages(channel, from, to, mode);
}

TPCANStatus CAN_Read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp)
{
    if (!message)
        return PCAN_ERROR_ILLPARAMVAL;
    return pcan::currentBackend()->read(channel, message, timestamp);
}

TPCANStatus CAN_Write(TPCANHandle channel, TPCANMsg* message)
{
    if (!message)
        return PCAN_ERROR_ILLPARAMVAL;
    return pcan::currentBackend()->write(channel, *message);
}

TPCANStatus CAN_Uninitialize(TPCANHandle channel) { return pcan::currentBackend()->uninitialize(channel); }
