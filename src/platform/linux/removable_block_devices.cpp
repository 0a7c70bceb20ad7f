/*
 * Decides whether a block device belongs to a removable or USB-attached drive, and names its USB
 * device. Partitions are judged by their whole disk.
 */
#include "platform/linux/removable_block_devices.h"

#include "platform/linux/udev_handles.h"
#include "platform/linux/usb_topology.h"

#include <cstring>

namespace {

// The disk a block device is or belongs to.
udev_device* disk_of(udev_device* block)
{
    // A parent returned by libudev belongs to its child device and must not be released; it is
    // valid only while `block` lives.
    const char* type = udev_device_get_devtype(block);
    if (type && std::strcmp(type, "partition") == 0)
        return udev_device_get_parent_with_subsystem_devtype(block, "block", "disk");
    return block;
}

bool has_removable_flag(udev_device* disk)
{
    const char* flag = udev_device_get_sysattr_value(disk, "removable");
    return flag && flag[0] == '1';
}

}   // namespace

RemovableBlockDevices::RemovableBlockDevices(std::set<QString> admitted)
    : admitted_(std::move(admitted))
{
}

bool RemovableBlockDevices::is_removable(const QString& block_name) const
{
    // Admitted names are accepted without asking udev, but one containing a slash never is.
    if (admitted_.count(block_name) != 0 && !block_name.contains(QLatin1Char('/')))
        return true;
    const auto lock = udev_lock();
    const UdevContext context = new_udev_context();
    const UdevDevice block = udev_device_by_name(context.get(), "block", block_name.toStdString());
    udev_device* disk = block ? disk_of(block.get()) : nullptr;
    // A name that udev does not know counts as not removable.
    if (!disk)
        return false;
    // USB disks often report removable=0; their place on the bus tells.
    return has_removable_flag(disk)
        || udev_device_get_parent_with_subsystem_devtype(disk, "usb", "usb_device") != nullptr;
}

QString RemovableBlockDevices::usb_device_of(const QString& block_name) const
{
    return QString::fromStdString(UsbTopology::of_block(block_name.toStdString()));
}
