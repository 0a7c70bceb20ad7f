#include "platform/windows/windows_partition_facility.h"

#include <QDir>
#include <QStorageInfo>

std::vector<Partition> WindowsPartitionFacility::mounted_partitions()
{
    std::vector<Partition> partitions;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // Drive root such as "E:\"; volumes mounted in folders have none.
        const QString root = QDir::toNativeSeparators(volume.rootPath());
        if (root.size() != 3 || root.at(1) != QLatin1Char(':'))
            continue;
        partitions.push_back(Partition{root, QString::fromLatin1(volume.fileSystemType())});
    }
    return partitions;
}
