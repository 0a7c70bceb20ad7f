#pragma once

#include "platform/linux/removable_block_devices.h"
#include "platform/partition_facility.h"

// Mounted partitions of removable or USB-attached drives, from the
// system's mount table, each with the USB device its disk belongs to. The
// machine's own disks are left out.
class LinuxPartitionFacility : public PartitionFacility {
public:
    explicit LinuxPartitionFacility(RemovableBlockDevices removable = RemovableBlockDevices());

    std::vector<Partition> mounted_partitions() override;

    // "ext3"/"ext4" become "EXT3"/"EXT4"; other names pass unchanged.
    static QString type_name(const QString& system_type);

private:
    RemovableBlockDevices removable_;
};
