#pragma once

#include <QString>

#include <set>

// Tells whether a block device (by kernel name, e.g. "sdb1") sits on a
// removable or USB-attached disk, from the system's device tree (libudev).
class RemovableBlockDevices {
public:
    // `admitted`: extra kernel names treated as removable (tests admit a
    // loop device this way).
    explicit RemovableBlockDevices(std::set<QString> admitted = {});

    bool is_removable(const QString& block_name) const;
    // The USB device the block device's disk belongs to (UsbTopology);
    // empty when it is not on USB.
    QString usb_device_of(const QString& block_name) const;

private:
    std::set<QString> admitted_;
};
