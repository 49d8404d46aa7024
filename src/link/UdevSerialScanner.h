#pragma once
// Serial device scan through libudev: tty devices whose ancestor is a USB device, with that ancestor's
// "idVendor" and "idProduct" attributes.
#include "SerialDeviceScanner.h"

class UdevSerialScanner : public SerialDeviceScanner {
public:
    std::optional<std::vector<SerialDeviceEntry>> scan() override;
};
