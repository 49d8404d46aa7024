#pragma once
// Lists the serial device nodes that belong to a USB device, with that device's vendor and product ids.
// The USB input asks it on every rescan; the system's implementation walks udev, tests hand in their
// own list (for example a pseudo-terminal's path under made-up ids).
#include <optional>
#include <string>
#include <vector>

struct SerialDeviceEntry {
    std::string vendorId; // as the device reports it, letter case unchanged
    std::string productId;
    std::string deviceNode; // path of the tty node
};

class SerialDeviceScanner {
public:
    virtual ~SerialDeviceScanner() = default;
    // Every tty node with a USB device ancestor, in enumeration order; nullopt when the scan could not
    // run at all (the caller then keeps what it had).
    virtual std::optional<std::vector<SerialDeviceEntry>> scan() = 0;
};
