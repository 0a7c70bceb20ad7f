#pragma once

#include "platform/linux/removable_block_devices.h"
#include "platform/linux/udisks_drives.h"
#include "platform/partition_facility.h"

// Partitions of removable or USB-attached drives, from the system's mount
// table (libmount) and device tree (libudev), each with the USB device its
// disk belongs to; mounted and unmounted through UDisks2. The machine's own
// disks are left out.
class LinuxPartitionFacility : public PartitionFacility {
public:
    explicit LinuxPartitionFacility(RemovableBlockDevices removable = RemovableBlockDevices(),
                                    UdisksDrives udisks = UdisksDrives());

    std::vector<Partition> mounted_partitions() override;
    // From the udev database: partitions it knows a file system on.
    std::vector<Partition> unmounted_partitions() override;
    Partition mount_read_only(const Partition& partition) override;
    void unmount(const Partition& partition) override;

    // "ext3"/"ext4" become "EXT3"/"EXT4"; other names pass unchanged.
    static QString type_name(const QString& system_type);
    // Mount options that keep a file system as it is: "ro", and for ext3/ext4
    // "noload" too (no journal replay, which would write).
    static QString read_only_options(const QString& system_type);

private:
    RemovableBlockDevices removable_;
    UdisksDrives udisks_;
};
