#pragma once
// The SocketCAN back end: channel PCAN_USBBUSn is the n-th CAN interface of the system's PEAK USB driver, or
// "can<n-1>" when the driver lists fewer. The bit rate is the interface's own (set with `ip link`).
//
// The programmer's reader tries to open its channel every 10 ms for as long as no adapter is there, so a
// failed open must cost next to nothing: the interface list is read from sysfs at most once a second and a
// missing interface fails without a system call and without a message. An interface the system has not
// brought up counts as missing: it could be opened but would carry no frame.
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "Backend.h"

namespace pcan {

// The interface name for channel index `index` (0 for PCAN_USBBUS1) under a sysfs net class folder
// ("/sys/class/net"): the PEAK USB CAN interfaces in name order first, else "can<index>".
std::string socketCanInterface(const std::string& sysClassNet, int index);

class SocketCanBackend : public Backend {
public:
    explicit SocketCanBackend(std::string sysClassNet = "/sys/class/net");
    ~SocketCanBackend() override;

    TPCANStatus initialize(TPCANHandle channel, TPCANBaudrate bitRate) override;
    TPCANStatus filterMessages(TPCANHandle channel, DWORD from, DWORD to, TPCANMode mode) override;
    TPCANStatus read(TPCANHandle channel, TPCANMsg* message, TPCANTimestamp* timestamp) override;
    TPCANStatus write(TPCANHandle channel, const TPCANMsg& message) override;
    TPCANStatus uninitialize(TPCANHandle channel) override;
    // The interface the channel maps to now ("can0").
    std::string channelName(TPCANHandle channel) const override;

    // System calls the interface lookups made so far (sysfs scans and index queries), for the cost test.
    int lookups() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Channel {
        std::mutex mutex;
        int fd = -1;
        DWORD from = 0;
        DWORD to = 0x7FF;
        TPCANMode mode = PCAN_MODE_STANDARD;
        // The last lookup of the channel's interface: its index (0: none) and when it was made.
        unsigned interfaceIndex = 0;
        Clock::time_point lookedUp{};
        bool everLookedUp = false;
    };
    Channel* channelFor(TPCANHandle handle);
    void closeLocked(Channel& c);
    void applyFilterLocked(Channel& c);
    bool accepts(const Channel& c, DWORD id, bool extended) const;

    const std::string sysClassNet;
    std::array<Channel, 8> channels;
    mutable std::mutex countMutex;
    int lookupCount = 0;
};

} // namespace pcan
