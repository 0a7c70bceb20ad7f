/*
 * Forwards each call to the wrapped facility and rewrites `usb_device` in the partitions that come
 * back, where the device matches.
 */
#include "platform/fake/unit_drive_facility.h"

UnitDriveFacility::UnitDriveFacility(std::shared_ptr<PartitionFacility> real, QString device,
                                     QString usb_device)
    : real_(std::move(real)), device_(std::move(device)), usb_device_(std::move(usb_device))
{
}

// The device itself and, for a partitioned one, each of its partitions
// ("/dev/loop3p2").
bool UnitDriveFacility::is_placed(const QString& device) const
{
    if (device == device_)
        return true;
    // With "/dev/loop3", "/dev/loop3p2" matches; "/dev/loop30" lacks the 'p', and a bare
    // "/dev/loop3p" has no number.
    const QString prefix = device_ + QLatin1Char('p');
    if (!device.startsWith(prefix) || device.size() == prefix.size())
        return false;
    bool number = false;
    device.mid(prefix.size()).toInt(&number);
    return number;
}

std::vector<Partition> UnitDriveFacility::placed(std::vector<Partition> partitions) const
{
    // `partitions` is this call's own copy, so entries are changed in place; the others keep their
    // `usb_device`.
    for (Partition& partition : partitions)
        if (is_placed(partition.device))
            partition.usb_device = usb_device_;
    return partitions;
}

std::vector<Partition> UnitDriveFacility::mounted_partitions()
{
    return placed(real_->mounted_partitions());
}

std::vector<Partition> UnitDriveFacility::unmounted_partitions()
{
    return placed(real_->unmounted_partitions());
}

Partition UnitDriveFacility::mount_read_only(const Partition& partition)
{
    // `placed` keeps the number of entries, so `front()` exists; it is copied out before the
    // temporary vector goes.
    return placed({real_->mount_read_only(partition)}).front();
}

void UnitDriveFacility::unmount(const Partition& partition)
{
    real_->unmount(partition);
}
