#pragma once

#include "platform/hid_facility.h"
#include "platform/partition_facility.h"

#include <memory>

// The hardware facilities of this platform: hidapi, and the mounted
// partitions of removable drives.
struct MachineFacilities {
    std::shared_ptr<HidFacility> hid;
    std::shared_ptr<PartitionFacility> partitions;
};

// Call on the main thread before any worker starts.
MachineFacilities machine_facilities();
