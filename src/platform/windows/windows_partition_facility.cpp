/*
 * Turns the system's list of mounted volumes into partitions, keeping those whose root is a drive
 * letter and giving ext type names one spelling.
 */
#include "platform/windows/windows_partition_facility.h"

#include <QDir>
#include <QStorageInfo>

// The comparison covers the whole name: "ext4" becomes "EXT4", while "ext2" or "NTFS" comes back
// as given.
QString WindowsPartitionFacility::type_name(const QString& system_type)
{
    for (const QString& ext : {QStringLiteral("EXT3"), QStringLiteral("EXT4")})
        if (system_type.compare(ext, Qt::CaseInsensitive) == 0)
            return ext;
    return system_type;
}

std::vector<Partition> WindowsPartitionFacility::mounted_partitions()
{
    std::vector<Partition> partitions;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // Drive root such as "E:\"; volumes mounted in folders have none.
        const QString root = QDir::toNativeSeparators(volume.rootPath());
        // "E:\" has three characters with the colon second; a longer folder path fails the size
        // test.
        if (root.size() != 3 || root.at(1) != QLatin1Char(':'))
            continue;
        partitions.push_back(
            Partition{root, type_name(QString::fromLatin1(volume.fileSystemType()))});
    }
    return partitions;
}
