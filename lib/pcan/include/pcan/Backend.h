#pragma once
// What stands behind the CAN_* calls: the system's SocketCAN interfaces or a simulated bus. One back end
// serves every channel at a time; the calls of Pcan.h forward to the current one.
#include <memory>
#include <string>

#include "Pcan.h"

namespace pcan {

class Backend {
public:
    virtual ~Backend() = default;
    virtual TPCANStatus initialize(TPCANHandle channel, TPCANBaudrate bitRate) = 0;
    virtual TPCANStatus filterMessages(TPCANHandle channel, DWORD from, DWORD to, TPCANMode mode) = 0;
    virtual TPCANStatus read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp) = 0;
    virtual TPCANStatus write(TPCANHandle channel, const TPCANMsg& message) = 0;
    virtual TPCANStatus uninitialize(TPCANHandle channel) = 0;
    // What stands behind the channel, in the words of a message to the user ("can0").
    virtual std::string channelName(TPCANHandle channel) const = 0;
};

// The back end the calls use from now on (null: SocketCAN again). Calls already inside the old one finish
// there; it lives until the last of them returns.
void setBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> currentBackend();
// The current back end's name for the channel, for messages.
std::string channelName(TPCANHandle channel);

} // namespace pcan
