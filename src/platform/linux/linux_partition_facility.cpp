#include "platform/linux/linux_partition_facility.h"

#include "platform/linux/ext_superblock.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/udev_handles.h"
#include "platform/linux/udisks_drives.h"

#include <QRegularExpression>

#include <algorithm>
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

bool is_ext(const QString& type)
{
    return type == QLatin1String("EXT3") || type == QLatin1String("EXT4");
}

// Only a mount of the file system's own root shows the whole drive; a bind
// mount of one of its folders does not.
bool shows_root(const MountEntry& entry)
{
    return entry.fs_root == QLatin1String("/");
}

bool skips_journal(const MountEntry& entry)
{
    const QStringList options = entry.options.split(QLatin1Char(','));
    return options.contains(QLatin1String("norecovery")) || options.contains(QLatin1String("noload"));
}

// "sdb2" before "sdb10": digits compare as numbers, so the partitions of
// one disk come in their table's order whatever the system listed first.
bool natural_less(const QString& a, const QString& b)
{
    static const QRegularExpression parts(QStringLiteral("(\\d+|\\D+)"));
    auto left = parts.globalMatch(a);
    auto right = parts.globalMatch(b);
    while (left.hasNext() && right.hasNext()) {
        const QString x = left.next().captured(1);
        const QString y = right.next().captured(1);
        if (x == y)
            continue;
        if (x.at(0).isDigit() && y.at(0).isDigit() && x.toULongLong() != y.toULongLong())
            return x.toULongLong() < y.toULongLong();
        return x < y;
    }
    return !left.hasNext() && right.hasNext();
}

void sort_by_device(std::vector<Partition>& partitions)
{
    std::stable_sort(partitions.begin(), partitions.end(), [](const Partition& a, const Partition& b) {
        return natural_less(a.device, b.device);
    });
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

QString LinuxPartitionFacility::read_only_options(const QString& system_type, ExtJournal journal)
{
    QString options = QStringLiteral("ro,nosuid,nodev,noexec");
    // A journal known to be empty is not even loaded; one that holds
    // changes, or may, is replayed as the unit itself would at its next
    // start, so that its newest files are there.
    if (is_ext(type_name(system_type)) && journal == ExtJournal::clean)
        options += QStringLiteral(",noload");
    return options;
}

std::vector<Partition> LinuxPartitionFacility::mounted_partitions()
{
    std::vector<Partition> partitions;
    std::set<QString> seen;
    for (const MountEntry& entry : read_mount_table()) {
        const QString block = block_name_of(entry.source);
        if (block.isEmpty() || !shows_root(entry) || !removable_.is_removable(block))
            continue;
        // A device mounted twice: its first mount of the root counts.
        if (!seen.insert(block).second)
            continue;
        Partition partition{root_of(entry.mount_point), type_name(entry.type),
                            removable_.usb_device_of(block), QStringLiteral("/dev/") + block};
        if (is_ext(partition.type) && skips_journal(entry)
            && read_ext_journal(partition.device) != ExtJournal::clean)
            partition.view = DriveView::journal_skipped;
        partitions.push_back(partition);
    }
    sort_by_device(partitions);
    return partitions;
}

std::vector<Partition> LinuxPartitionFacility::unmounted_partitions()
{
    // A device of which only a folder is mounted somewhere counts as not
    // mounted: the program has no view of its whole tree.
    std::set<QString> mounted;
    for (const MountEntry& entry : read_mount_table())
        if (shows_root(entry))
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
    sort_by_device(partitions);
    return partitions;
}

Partition LinuxPartitionFacility::mount_read_only(const Partition& partition)
{
    const QString block = block_name_of(partition);
    const ExtJournal journal = is_ext(partition.type) ? read_ext_journal(partition.device)
                                                      : ExtJournal::clean;
    Partition mounted = partition;
    mounted.root = root_of(udisks_.mount(block, read_only_options(partition.type.toLower(), journal)));
    mounted.view = journal == ExtJournal::needs_recovery ? DriveView::journal_replayed
                                                         : DriveView::whole;
    return mounted;
}

void LinuxPartitionFacility::unmount(const Partition& partition)
{
    udisks_.unmount(block_name_of(partition));
}
