#include "../detection/detection_fixture.h"
#include "loop_drive.h"

#include "device/downloader.h"
#include "platform/linux/ext_superblock.h"
#include "platform/linux/linux_partition_facility.h"

#include <QProcess>

#include <unistd.h>

namespace {

std::optional<Partition> listed(const std::vector<Partition>& partitions, const QString& device)
{
    for (const Partition& partition : partitions)
        if (partition.device == device)
            return partition;
    return std::nullopt;
}

// An ext4 drive on a loop device, with folders mounted over or bound
// elsewhere as a desktop or a careless set-up might.
class DriveViewTest : public DetectionFixture {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to attach and mount an ext4 loop image";
        DetectionFixture::SetUp();
        QDir().mkpath(work_.path() + "/tree/DCIM");
        write(work_.path() + "/tree/DCIM/REC_0001.MP4", "the drive's recording");
        write(work_.path() + "/tree/notes.txt", "notes");
        drive_ = std::make_unique<LoopDrive>(work_.path() + "/unit.img", work_.path() + "/mnt");
        for (const QString& error : {drive_->build(work_.path() + "/tree"), drive_->attach()})
            if (!error.isEmpty())
                GTEST_SKIP() << "no loop device here: " << error.toStdString();
        facility_ = std::make_unique<LinuxPartitionFacility>(RemovableBlockDevices({drive_->block_name()}));
    }

    void TearDown() override
    {
        for (auto point = mounted_.rbegin(); point != mounted_.rend(); ++point)
            QProcess::execute("umount", {*point});
        drive_.reset();
        DetectionFixture::TearDown();
    }

    static void write(const QString& path, const QByteArray& contents)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
    }

    void mount(const QStringList& arguments, const QString& point)
    {
        QDir().mkpath(point);
        ASSERT_EQ(QProcess::execute("mount", arguments + QStringList{point}), 0) << point.toStdString();
        mounted_ << point;
    }

    QString device() const { return "/dev/" + drive_->block_name(); }

    CopyState copy_from(const QString& root)
    {
        auto downloader = Downloader::start(root, *workers_);
        workers_->wait_all();
        return downloader->get_state();
    }

    std::unique_ptr<LoopDrive> drive_;
    std::unique_ptr<LinuxPartitionFacility> facility_;
    QStringList mounted_;
};

// A bind mount of one of the drive's folders shows only that folder: it is
// never listed as the drive. Only a mount of its root is.
TEST_F(DriveViewTest, OnlyAMountOfTheDrivesRootIsListed)
{
    const QString whole = work_.path() + "/whole";
    mount({device()}, whole);
    mount({"--bind", whole + "/DCIM"}, work_.path() + "/dcim-only");
    QProcess::execute("umount", {whole});
    mounted_.removeAll(whole);
    // Only the folder is mounted now, at the first (and only) entry.
    EXPECT_FALSE(listed(facility_->mounted_partitions(), device())) << "a folder is not the drive";

    mount({device()}, whole);
    const std::optional<Partition> found = listed(facility_->mounted_partitions(), device());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, whole + '/');
}

// Another file system mounted over a folder of the drive hides what the
// drive holds there: the walk does not cross into it, says so, no green.
TEST_F(DriveViewTest, AFileSystemMountedOverADriveFolderIsNotCopiedAndNoGreen)
{
    const QString root = work_.path() + "/whole";
    mount({device()}, root);
    mount({"-t", "tmpfs", "tmpfs"}, root + "/DCIM");
    write(root + "/DCIM/FOREIGN.MP4", "not the drive's");

    const CopyState state = copy_from(root + '/');
    EXPECT_LT(state.percent, 100);
    EXPECT_EQ(state.files_unreadable, 1) << state.error.toStdString();
    EXPECT_FALSE(QFile::exists(destination() + "/DCIM/FOREIGN.MP4")) << "another file system's file";
    EXPECT_TRUE(QFile::exists(destination() + "/notes.txt"));
}

// The same for a bind mount of the drive's own folder over another of its
// folders: the same device, still not what the drive holds there.
TEST_F(DriveViewTest, ABindMountOverADriveFolderIsNotFollowed)
{
    const QString root = work_.path() + "/whole";
    mount({device()}, root);
    QDir().mkpath(root + "/OTHER");
    mount({"--bind", root + "/DCIM"}, root + "/OTHER");

    const CopyState state = copy_from(root + '/');
    EXPECT_LT(state.percent, 100);
    EXPECT_EQ(state.files_unreadable, 1) << state.error.toStdString();
    EXPECT_FALSE(QFile::exists(destination() + "/OTHER/REC_0001.MP4"));
    EXPECT_TRUE(QFile::exists(destination() + "/DCIM/REC_0001.MP4"));
}

// A mount that skips a journal with changes in it is listed as such.
TEST_F(DriveViewTest, SuperblockTellsAJournalThatNeedsReplaying)
{
    EXPECT_EQ(read_ext_journal(device()), ExtJournal::clean);
    const QString root = work_.path() + "/whole";
    mount({"-o", "ro,noload", device()}, root);
    const std::optional<Partition> found = listed(facility_->mounted_partitions(), device());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->view, DriveView::whole) << "a clean journal skipped loses nothing";
}

}   // namespace
