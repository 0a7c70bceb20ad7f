#pragma once

#include "platform/partition_facility.h"

#include <QString>

#include <memory>

// --drive-device: the system's own partition listing, with the block device
// admitted as a removable drive and placed on the bus at the unit's USB
// device, so that a real ext4 image is mounted, copied and released as a
// unit's drive would be. Only Linux lists block devices this way; elsewhere
// there is none and the option is refused.
bool real_drives_supported();
std::shared_ptr<PartitionFacility> real_drive_partitions(const QString& device, const QString& usb_device);
