/*
 * Refuses real drives: support is false and the listing null.
 */
#include "real_drive.h"

bool real_drives_supported()
{
    return false;
}

std::shared_ptr<PartitionFacility> real_drive_partitions(const QString&, const QString&)
{
    return nullptr;
}
