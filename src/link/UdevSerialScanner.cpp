/*
 * Walks libudev's list of tty devices and yields one entry for each that has a USB device above
 * it, a device node and both ids; a null context or enumeration gives nullopt instead of a list,
 * which may be empty.
 */
#include "UdevSerialScanner.h"

#include <libudev.h>

std::optional<std::vector<SerialDeviceEntry>> UdevSerialScanner::scan()
{
    udev* context = udev_new();
    if (!context)
        return std::nullopt;
    udev_enumerate* enumeration = udev_enumerate_new(context);
    if (!enumeration) {
        udev_unref(context);
        return std::nullopt;
    }
    udev_enumerate_add_match_subsystem(enumeration, "tty");
    udev_enumerate_scan_devices(enumeration);

    std::vector<SerialDeviceEntry> entries;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
    {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        // A device can vanish between the enumeration and this lookup; it is skipped and the
        // others are still reported.
        if (!device)
            continue;
        // The ancestor is owned by `device` and released with it.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
            // libudev owns these strings, so they are used before the unref below.
            const char* vendor = udev_device_get_sysattr_value(usb, "idVendor");
            const char* product = udev_device_get_sysattr_value(usb, "idProduct");
            const char* node = udev_device_get_devnode(device);
            if (vendor && product && node)
                entries.push_back({vendor, product, node});
        }
        udev_device_unref(device);
    }
    // The list entries belong to the enumeration, so it must outlive the loop.
    udev_enumerate_unref(enumeration);
    udev_unref(context);
    return entries;
}
