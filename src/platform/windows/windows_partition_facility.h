#pragma once

#include "platform/partition_facility.h"

// Mounted volumes with a drive letter, as the system reports them.
class WindowsPartitionFacility : public PartitionFacility {
public:
    std::vector<Partition> mounted_partitions() override;

    // Windows has no ext support of its own; a driver that mounts ext3/ext4
    // volumes names them as it likes, in any letter case ("ext4", "Ext4",
    // "EXT4"). Those become "EXT3"/"EXT4"; other names pass unchanged.
    static QString type_name(const QString& system_type);
};
