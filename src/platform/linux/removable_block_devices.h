#pragma once

#include "platform/linux/usb_topology.h"

#include <QString>

#include <set>
#include <string>

// Tells whether a block device (by kernel name, e.g. "sdb1") sits on a
// removable or USB-attached disk, reading the kernel's sysfs tree.
class RemovableBlockDevices {
public:
    // `admitted`: extra kernel names treated as removable (tests admit a
    // loop device this way). `sysfs_root` is "/sys" outside tests.
    explicit RemovableBlockDevices(std::set<QString> admitted = {},
                                   std::string sysfs_root = "/sys");

    bool is_removable(const QString& block_name) const;
    // The USB device the block device's disk belongs to (UsbTopology);
    // empty when it is not on USB.
    QString usb_device_of(const QString& block_name) const;

private:
    std::string disk_of(const std::string& block_name) const;
    bool has_removable_flag(const std::string& disk_name) const;

    std::set<QString> admitted_;
    std::string sysfs_root_;
    UsbTopology topology_;
};
