#include "../detection/detection_fixture.h"
#include "../detection/fake_sysfs.h"
#include "loop_drive.h"

#include "platform/linux/linux_partition_facility.h"
#include "platform/linux/usb_topology.h"
#include "platform/volume_facts.h"

#include <QProcess>

#include <QDirIterator>

#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

using Tree = std::map<QString, QByteArray>;   // relative path -> contents

// Every regular file under `root`, less the names the copy always skips.
Tree read_tree(const QString& root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // mkfs.ext4 puts lost+found into the image, while the folder it was built from has none.
        // The name comparison is case-sensitive, so "Personal.id" stays in the tree and has to be
        // copied.
        if (relative.startsWith("lost+found/") || it.fileName() == "personal.id")
            continue;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        tree[relative] = file.readAll();
    }
    return tree;
}

void write_file(const QString& path, const QByteArray& contents)
{
    // Parent folders are made on the way, so callers can name deep paths at once. A failed ASSERT
    // below leaves only this helper: the calling test goes on.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

// The ports decide what belongs together: 1-1 carries the unit's HID and its drive, 1-2 the other
// disk.
const std::string USB_BUS = "pci0000:00/0000:00:14.0/usb1";
const std::string UNIT_USB = USB_BUS + "/1-1";
const std::string OTHER_USB = USB_BUS + "/1-2";

// Two ext4 images on loop devices, the unit's drive and another USB disk,
// placed on the USB bus by a fake sysfs tree: the unit (HID hidraw0 and its
// drive) is one composite device, the other disk a device of its own. The
// other disk is mounted first, so it is met first in the mount table.
class LoopMountTest : public DetectionFixture {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to build, attach and mount an ext4 loop image";
        if (!sysfs_.available())
            GTEST_SKIP() << FakeSysfs::unavailable_reason();
        DetectionFixture::SetUp();
        timing_ = Timing::scaled_to(std::chrono::milliseconds(20));
        env_.timing = timing_;
        make_source_tree(work_.path() + "/tree");
        write_file(work_.path() + "/other-tree/backup/archive.bin", QByteArray(8192, '\x33'));
        write_file(work_.path() + "/other-tree/readme.txt", "another disk\n");
        drive_ = std::make_unique<LoopDrive>(work_.path() + "/unit.img", work_.path() + "/mnt");
        other_ = std::make_unique<LoopDrive>(work_.path() + "/other.img",
                                             work_.path() + "/other-mnt");
        // All six steps run, left to right, before the loop looks at the first result. The first
        // error reported is therefore the earliest, and the other disk is mounted before the
        // drive, which the listing order in the test relies on.
        for (const QString& error :
             {other_->build(work_.path() + "/other-tree"), drive_->build(work_.path() + "/tree"),
              other_->attach(), drive_->attach(), other_->mount(), drive_->mount()}) {
            if (!error.isEmpty())
                GTEST_SKIP() << "loop mount is not possible here: " << error.toStdString();
        }
        // Only possible after attach: the kernel names of the loop devices are not known before.
        place_on_the_bus();
        env_.partitions = std::make_shared<LinuxPartitionFacility>();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too. Without root, SetUp left before the
        // base class was set up, so there is nothing to take down.
        if (geteuid() != 0)
            return;
        // The base goes first, while both drives are still mounted; the resets then unmount and
        // detach them.
        DetectionFixture::TearDown();
        drive_.reset();
        other_.reset();
    }

    void place_on_the_bus()
    {
        sysfs_.mark_usb_device(USB_BUS);
        sysfs_.mark_usb_device(UNIT_USB);
        sysfs_.mark_usb_device(OTHER_USB);
        // Interface 1-1:1.0 is the HID and 1-1:1.1 below is the storage: two interfaces of the one
        // device 1-1.
        sysfs_.add_hidraw("hidraw0", UNIT_USB + "/1-1:1.0/0003:03EB:2013.0001");
        sysfs_.add_disk(drive_->block_name().toStdString(),
                        UNIT_USB + "/1-1:1.1/host6/target6:0:0/6:0:0:0");
        sysfs_.add_disk(other_->block_name().toStdString(),
                        OTHER_USB + "/1-2:1.0/host7/target7:0:0/7:0:0:0");
        unit_usb_ = UsbTopology::of_hidraw("/dev/hidraw0");
    }

    std::shared_ptr<FakeHidDevice> plug_unit(const std::string& node)
    {
        // Every node gets the same USB device, so hidraw1 later stands for the same unit plugged
        // in again, though only hidraw0 is in the fake sysfs.
        return hid_->attach_on("/dev/" + node, unit_usb_);
    }

    static void make_source_tree(const QString& root)
    {
        write_file(root + "/readme.txt", "plain text\n");
        // The tree gathers edge cases: an empty file, Cyrillic names with spaces, a 307200-byte
        // file, a deep folder and a file of one zero byte.
        write_file(root + "/пустой.dat", QByteArray());
        write_file(root + "/Фото/2024/снимок 1.raw", QByteArray(300 * 1024, '\x5a'));
        write_file(root + "/Фото/2024/снимок 2.raw", QByteArray(4096, '\x01'));
        write_file(root + "/Фото/отчёт.txt", QString("Отчёт №1\n").toUtf8());
        write_file(root + "/deep/a/b/c/d/leaf.bin", QByteArray(1, '\0'));
        write_file(root + "/deep/personal.id", "secret");
        write_file(root + "/Personal.id", "copied: only the exact name is skipped");
    }

    bool copy_completes()
    {
        // Exactly one row is required, so a row for the other disk would fail this as well. The
        // key is the mount point with its trailing slash.
        return eventually([&] {
            const StatusList rows = statuses();
            return rows.size() == 1 && rows.front().key == drive_->root()
                && rows.front().percent == 100;
        });
    }

    FakeSysfs sysfs_;
    std::string unit_usb_;
    std::unique_ptr<LoopDrive> drive_;
    std::unique_ptr<LoopDrive> other_;
};

TEST_F(LoopMountTest, PlugCopyUnplugAndPlugAgain)
{
    // Listed in the order of their device names, which the loop driver
    // hands out as it pleases: each is looked up by its mount.
    const auto listed = env_.partitions->mounted_partitions();
    ASSERT_EQ(listed.size(), 2u) << "both loop drives are listed as USB disks";
    const auto mounted_at = [&](const QString& root) {
        return std::find_if(listed.begin(), listed.end(),
                            [&](const Partition& p) { return p.root == root; });
    };
    const auto unit_drive = mounted_at(drive_->root());
    const auto other_disk = mounted_at(other_->root());
    ASSERT_NE(unit_drive, listed.end());
    ASSERT_NE(other_disk, listed.end());
    EXPECT_EQ(unit_drive->type, QString("EXT4"));
    EXPECT_EQ(unit_drive->usb_device.toStdString(), unit_usb_);
    EXPECT_EQ(other_disk->usb_device.toStdString(), "/sys/devices/" + OTHER_USB);

    const Tree source = read_tree(work_.path() + "/tree");
    const Tree other = read_tree(other_->root());
    auto unit = plug_unit("hidraw0");
    start_list();
    ASSERT_TRUE(copy_completes());
    EXPECT_EQ(read_tree(destination()), source) << "the other disk is not copied";
    EXPECT_FALSE(QFileInfo::exists(destination() + "/deep/personal.id"));
    EXPECT_FALSE(QFileInfo::exists(destination() + "/lost+found"));
    EXPECT_EQ(unit->reports(), SERVED_TO_GREEN);

    // The other disk stays mounted: it does not hold the entry.
    ASSERT_TRUE(drive_->unmount().isEmpty());
    hid_->detach("/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); }));

    // A lost copy is restored by the next insertion; a truncated one is
    // another file now, kept as it is, with the drive's stored beside it.
    QFile::remove(destination() + "/Фото/2024/снимок 2.raw");
    QFile(destination() + "/Фото/2024/снимок 1.raw").resize(10);
    ASSERT_TRUE(drive_->mount().isEmpty());
    auto again = plug_unit("hidraw1");
    ASSERT_TRUE(copy_completes());
    Tree expected = source;
    expected["Фото/2024/снимок 1 (2).raw"] = source.at("Фото/2024/снимок 1.raw");
    expected["Фото/2024/снимок 1.raw"] = source.at("Фото/2024/снимок 1.raw").left(10);
    EXPECT_EQ(read_tree(destination()), expected);
    EXPECT_EQ(again->reports(), SERVED_TO_GREEN);
    EXPECT_EQ(read_tree(other_->root()), other) << "the other disk is untouched";
}

}   // namespace

// Both images get the label UNIT from LoopDrive::build, so only the UUID tells them apart. The
// facts are asked for a folder inside the drive, not its root, and must still be those of the
// whole file system.
TEST_F(LoopMountTest, VolumeFactsAreTheFileSystemsOwn)
{
    QProcess blkid;
    // -p: the superblock itself, not blkid's cache of what the loop device held before.
    blkid.start("blkid", {"-p", "-s", "UUID", "-o", "value", "/dev/" + drive_->block_name()});
    ASSERT_TRUE(blkid.waitForFinished());
    const QString uuid = QString::fromUtf8(blkid.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(uuid.isEmpty());

    const VolumeFacts facts = volume_facts(drive_->root() + "Фото");
    EXPECT_EQ(facts.label, QString("UNIT"));
    EXPECT_EQ(facts.uuid, uuid);
    EXPECT_EQ(volume_facts(other_->root()).uuid.isEmpty(), false);
    EXPECT_NE(volume_facts(other_->root()).uuid, uuid);
}
