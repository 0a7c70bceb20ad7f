#pragma once

#include "platform/linux/udev_handles.h"

#include <string>

// Finds the USB device that a block device or a hidraw node belongs to, in
// the system's device tree (libudev): the nearest USB device above the
// node. Answers are sysfs paths, so those for a unit's HID interface and
// for its disk compare.
class UsbTopology {
public:
    // For a block device by kernel name ("sdb1"); empty when not on USB.
    static std::string of_block(const std::string& block_name);
    // For a hidraw node by device path ("/dev/hidraw3"); empty when unknown.
    static std::string of_hidraw(const std::string& device_path);

private:
    // A libudev context per question: contexts may not be shared between
    // threads, and a question is rare (one per pass and device).
    static std::string of_device(const char* subsystem, const std::string& name);
};
