/*
 * Supports real drives by wrapping the Linux partition listing in a UnitDriveFacility.
 */
#include "real_drive.h"

#include "platform/fake/unit_drive_facility.h"
#include "platform/linux/linux_partition_facility.h"

#include <QFileInfo>

bool real_drives_supported()
{
    return true;
}

std::shared_ptr<PartitionFacility> real_drive_partitions(const QString& device, const QString& usb_device)
{
    // The listing gets the bare name, sdb1 for /dev/sdb1, the wrapper the full path.
    const QString block = QFileInfo(device).fileName();
    return std::make_shared<UnitDriveFacility>(
        std::make_shared<LinuxPartitionFacility>(RemovableBlockDevices({block})), device, usb_device);
}
