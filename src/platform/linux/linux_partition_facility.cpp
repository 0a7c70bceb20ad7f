#include "platform/linux/linux_partition_facility.h"

#include <QStorageInfo>

#include <filesystem>
#include <set>
#include <system_error>

namespace {

// Kernel name of the block device behind a mount's source ("/dev/sdb1" or a
// link to it, such as /dev/disk/by-uuid/...), or empty for non-devices.
QString block_name_of(const QByteArray& source)
{
    if (!source.startsWith("/dev/"))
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

}   // namespace

LinuxPartitionFacility::LinuxPartitionFacility(RemovableBlockDevices removable)
    : removable_(std::move(removable))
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

std::vector<Partition> LinuxPartitionFacility::mounted_partitions()
{
    std::vector<Partition> partitions;
    std::set<QString> seen;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString block = block_name_of(volume.device());
        if (block.isEmpty() || !removable_.is_removable(block))
            continue;
        // A bind mount repeats its device: the first mount point counts.
        if (!seen.insert(block).second)
            continue;
        partitions.push_back(Partition{root_of(volume.rootPath()),
                                       type_name(QString::fromLatin1(volume.fileSystemType())),
                                       removable_.usb_device_of(block)});
    }
    return partitions;
}
