#pragma once

#include <filesystem>
#include <string>

// Finds the USB device that a block device or a hidraw node belongs to, in
// the kernel's sysfs tree: the nearest directory at or above the node's
// device directory that holds idVendor and idProduct. Paths are canonical,
// so the answers for a unit's HID interface and for its disk compare.
class UsbTopology {
public:
    // `sysfs_root` is "/sys" outside tests.
    explicit UsbTopology(std::string sysfs_root = "/sys");

    // For a block device by kernel name ("sdb1"); empty when not on USB.
    std::string of_block(const std::string& block_name) const;
    // For a hidraw node by device path ("/dev/hidraw3"); empty when unknown.
    std::string of_hidraw(const std::string& device_path) const;

    // The USB device at or above `dir`, or empty.
    std::string usb_device_above(std::filesystem::path dir) const;

private:
    std::string of_class_entry(const char* device_class, const std::string& name,
                               const char* below) const;

    std::filesystem::path sysfs_root_;
};
