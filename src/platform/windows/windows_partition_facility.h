#pragma once

#include "platform/partition_facility.h"

// Mounted volumes with a drive letter, as the system reports them.
class WindowsPartitionFacility : public PartitionFacility {
public:
    std::vector<Partition> mounted_partitions() override;
};
