#pragma once

#include <QString>

#include <vector>

// A mounted partition as the copy core sees it.
struct Partition {
    QString root;   // drive root: "E:\" on Windows, "<mount point>/" on Linux
    QString type;   // filesystem type name; ext3/ext4 are "EXT3"/"EXT4"
    // Path of the USB device its disk belongs to, in the same terms as
    // HidDevice::usb_device(); empty when unknown (not USB, or the platform
    // does not tell).
    QString usb_device = {};
};

// Lists mounted partitions that may belong to a unit. Called on the
// detection thread only (a hung mount may block it).
class PartitionFacility {
public:
    virtual ~PartitionFacility() = default;

    // May throw std::runtime_error when the listing fails.
    virtual std::vector<Partition> mounted_partitions() = 0;
};
