/*
 * Both defaults refuse by throwing MountError with Reason::Failed; a platform that can mount
 * overrides them.
 */
#include "platform/partition_facility.h"

Partition PartitionFacility::mount_read_only(const Partition&)
{
    throw MountError("this system offers no way to mount a drive");
}

void PartitionFacility::unmount(const Partition&)
{
    throw MountError("this system offers no way to unmount a drive");
}
