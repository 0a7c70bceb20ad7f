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

namespace {

// The superblock's word on the journal: its magic, then the "has a
// journal" and "needs recovery" feature bits.
TEST(ExtSuperblock, TellsWhetherTheJournalHoldsChanges)
{
    const auto superblock = [](quint16 magic, quint32 compat, quint32 incompat) {
        QByteArray bytes(1024, '\0');
        bytes[0x38] = char(magic & 0xff);
        bytes[0x39] = char(magic >> 8);
        for (int i = 0; i < 4; ++i) {
            bytes[0x5C + i] = char((compat >> (8 * i)) & 0xff);
            bytes[0x60 + i] = char((incompat >> (8 * i)) & 0xff);
        }
        return bytes;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        ExtJournal expected;
    } cases[] = {
        {"journal, nothing to replay", superblock(0xEF53, 0x4, 0x2C2), ExtJournal::clean},
        {"journal to replay", superblock(0xEF53, 0x4, 0x2C6), ExtJournal::needs_recovery},
        {"no journal (ext2)", superblock(0xEF53, 0x0, 0x6), ExtJournal::clean},
        {"not an ext file system", superblock(0x1234, 0x4, 0x6), ExtJournal::unknown},
        {"too short", QByteArray(64, '\0'), ExtJournal::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ext_journal_of(c.bytes), c.expected) << c.name;
    EXPECT_EQ(read_ext_journal("/nonexistent/device"), ExtJournal::unknown);
}

// Mount options of the program's own mounts: read-only, nosuid, nodev,
// noexec; a clean ext journal not loaded, any other replayed.
TEST(LinuxPartitionFacility, MountOptionsKeepTheDriveAsItIsAndItsJournalsFiles)
{
    EXPECT_EQ(LinuxPartitionFacility::read_only_options("ext4", ExtJournal::clean), "ro,nosuid,nodev,noexec,noload");
    EXPECT_EQ(LinuxPartitionFacility::read_only_options("ext4", ExtJournal::needs_recovery), "ro,nosuid,nodev,noexec");
    EXPECT_EQ(LinuxPartitionFacility::read_only_options("ext3", ExtJournal::unknown), "ro,nosuid,nodev,noexec");
    EXPECT_EQ(LinuxPartitionFacility::read_only_options("vfat", ExtJournal::clean), "ro,nosuid,nodev,noexec");
}

}   // namespace
