#pragma once

#include "platform/linux/ext_superblock.h"
#include "platform/linux/removable_block_devices.h"
#include "platform/linux/udisks_drives.h"
#include "platform/partition_facility.h"

// Partitions of removable or USB-attached drives, from the system's mount
// table (libmount) and device tree (libudev), each with the USB device its
// disk belongs to; mounted and unmounted through UDisks2. The machine's own
// disks are left out, and so are mounts of a drive's folder rather than its
// root. Listed in device order ("sdb1" before "sdb2"), whatever the order
// of mounting.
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
    // Mount options for a drive: read-only, nothing on it run or opened as
    // a device; an ext3/ext4 journal known to be empty is not loaded, one
    // that holds changes (or may) is replayed so that its files are seen.
    static QString read_only_options(const QString& system_type, ExtJournal journal);

private:
    RemovableBlockDevices removable_;
    UdisksDrives udisks_;
};
