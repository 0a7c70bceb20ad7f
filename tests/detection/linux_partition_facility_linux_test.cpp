#include "platform/linux/linux_partition_facility.h"

#include <gtest/gtest.h>

namespace {

TEST(LinuxPartitionFacility, MapsOnlyLowerCaseExtNames)
{
    const struct {
        const char* system;
        const char* mapped;
    } cases[] = {{"ext4", "EXT4"}, {"ext3", "EXT3"}, {"ext2", "ext2"},
                 {"vfat", "vfat"}, {"EXT4", "EXT4"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(LinuxPartitionFacility::type_name(c.system), QString(c.mapped)) << c.system;
}

// The test machine's own disks are not removable; nothing listed may be a
// fixed disk, and every root ends in '/'.
TEST(LinuxPartitionFacility, ListsRootsWithTrailingSlashOnly)
{
    LinuxPartitionFacility facility;
    for (const Partition& p : facility.mounted_partitions()) {
        EXPECT_TRUE(p.root.endsWith('/')) << p.root.toStdString();
        EXPECT_NE(p.root, QString("/")) << "the system root is never a unit's drive";
    }
}

}   // namespace
