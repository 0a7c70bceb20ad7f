#include "platform/linux/linux_partition_facility.h"

#include "platform/linux/mount_table.h"
#include "platform/linux/udev_handles.h"
#include "platform/linux/udisks_drives.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace {

// Kernel name of the block device behind a mount's source ("/dev/sdb1" or a
// link to it, such as /dev/disk/by-uuid/...), or empty for non-devices.
QString block_name_of(const QString& source)
{
    if (!source.startsWith(QLatin1String("/dev/")))
        return {};
    std::error_code error;
    const auto resolved = std::filesystem::canonical(source.toStdString(), error);
    if (error)
        return {};
    return QString::fromStdString(resolved.filename().string());
}

QString root_of(const QString& mount_point)
{
    return mount_point.endsWith(QLatin1Char('/')) ? mount_point
                                                  : mount_point + QLatin1Char('/');
}

QString block_name_of(const Partition& partition)
{
    const QString name = block_name_of(partition.device);
    if (name.isEmpty())
        throw MountError("no block device known for " + partition.root.toStdString());
    return name;
}

}   // namespace

LinuxPartitionFacility::LinuxPartitionFacility(RemovableBlockDevices removable, UdisksDrives udisks)
    : removable_(std::move(removable)), udisks_(std::move(udisks))
{
}

QString LinuxPartitionFacility::type_name(const QString& system_type)
{
    if (system_type == QLatin1String("ext3"))
        return QStringLiteral("EXT3");
    if (system_type == QLatin1String("ext4"))
        return QStringLiteral("EXT4");
    return system_type;
}

QString LinuxPartitionFacility::read_only_options(const QString& system_type)
{
    const QString type = type_name(system_type);
    if (type == QLatin1String("EXT3") || type == QLatin1String("EXT4"))
        return QStringLiteral("ro,noload");
    return QStringLiteral("ro");
}

std::vector<Partition> LinuxPartitionFacility::mounted_partitions()
{
    std::vector<Partition> partitions;
    std::set<QString> seen;
    for (const MountEntry& entry : read_mount_table()) {
        const QString block = block_name_of(entry.source);
        if (block.isEmpty() || !removable_.is_removable(block))
            continue;
        // A bind mount repeats its device: the first mount point counts.
        if (!seen.insert(block).second)
            continue;
        partitions.push_back(Partition{root_of(entry.mount_point), type_name(entry.type),
                                       removable_.usb_device_of(block),
                                       QStringLiteral("/dev/") + block});
    }
    return partitions;
}

std::vector<Partition> LinuxPartitionFacility::unmounted_partitions()
{
    std::set<QString> mounted;
    for (const MountEntry& entry : read_mount_table())
        mounted.insert(block_name_of(entry.source));
    const auto lock = udev_lock();
    const UdevContext context = new_udev_context();
    const UdevEnumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate)
        return {};
    udev_enumerate_add_match_subsystem(enumerate.get(), "block");
    udev_enumerate_add_match_property(enumerate.get(), "ID_FS_USAGE", "filesystem");
    udev_enumerate_scan_devices(enumerate.get());
    std::vector<Partition> partitions;
    udev_list_entry* item = nullptr;
    udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate.get()))
    {
        const UdevDevice device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(item)));
        if (!device)
            continue;
        const QString block = QString::fromStdString(udev_text(udev_device_get_sysname(device.get())));
        if (mounted.count(block) != 0 || !removable_.is_removable(block))
            continue;
        const QString type = QString::fromStdString(
            udev_text(udev_device_get_property_value(device.get(), "ID_FS_TYPE")));
        partitions.push_back(Partition{QString(), type_name(type), removable_.usb_device_of(block),
                                       QStringLiteral("/dev/") + block});
    }
    return partitions;
}

Partition LinuxPartitionFacility::mount_read_only(const Partition& partition)
{
    Partition mounted = partition;
    mounted.root = root_of(udisks_.mount(block_name_of(partition),
                                               read_only_options(partition.type.toLower())));
    return mounted;
}

void LinuxPartitionFacility::unmount(const Partition& partition)
{
    udisks_.unmount(block_name_of(partition));
}
