/*
 * Checks the translation of file system names against a table of cases, then lists the partitions
 * of the system the test runs on. The second part uses no fake, so its outcome depends on the
 * drives present there.
 */
#include "platform/windows/windows_partition_facility.h"

#include <gtest/gtest.h>

namespace {

struct TypeNameCase {
    const char* test_name;
    const char* reported;
    const char* expected;
};

// gtest finds this overload through the namespace of TypeNameCase, so it must stay beside the
// type; failures then show the case's name instead of its raw bytes.
void PrintTo(const TypeNameCase& c, std::ostream* out)
{
    *out << c.test_name;
}

class WindowsTypeNameTest : public ::testing::TestWithParam<TypeNameCase> {};

TEST_P(WindowsTypeNameTest, ExtNamesInAnyCaseBecomeTheCoresNames)
{
    EXPECT_EQ(WindowsPartitionFacility::type_name(QString::fromLatin1(GetParam().reported)),
              QString::fromLatin1(GetParam().expected));
}

// Of these cases only ext3 and ext4 change to upper case; ext2 keeps its spelling.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsTypeNameTest,
    ::testing::Values(TypeNameCase{"lower_ext4", "ext4", "EXT4"},
                      TypeNameCase{"capitalised_ext3", "Ext3", "EXT3"},
                      TypeNameCase{"upper_ext4", "EXT4", "EXT4"},
                      TypeNameCase{"ntfs_unchanged", "NTFS", "NTFS"},
                      TypeNameCase{"ext2_unchanged", "ext2", "ext2"},
                      TypeNameCase{"fat32_unchanged", "FAT32", "FAT32"}),
    [](const auto& info) { return std::string(info.param.test_name); });

// Every volume the system lists comes back with its drive root.
TEST(WindowsPartitionFacilityTest, ListsDriveRoots)
{
    WindowsPartitionFacility facility;
    const std::vector<Partition> partitions = facility.mounted_partitions();
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(partitions.empty());
    for (const Partition& partition : partitions) {
        // Three characters are a letter, a colon and a backslash.
        EXPECT_EQ(partition.root.size(), 3) << partition.root.toStdString();
        EXPECT_TRUE(partition.root.endsWith(QStringLiteral(":\\"))) << partition.root.toStdString();
    }
}

}  // namespace
