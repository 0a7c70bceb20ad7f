#include "../detection/detection_fixture.h"
#include "loop_drive.h"

#include "platform/linux/linux_partition_facility.h"

#include <QDirIterator>

#include <unistd.h>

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
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

class LoopMountTest : public DetectionFixture {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to build, attach and mount an ext4 loop image";
        DetectionFixture::SetUp();
        timing_ = Timing::scaled_to(std::chrono::milliseconds(20));
        env_.timing = timing_;
        make_source_tree(work_.path() + "/tree");
        drive_ = std::make_unique<LoopDrive>(work_.path() + "/unit.img", work_.path() + "/mnt");
        for (const QString& error :
             {drive_->build(work_.path() + "/tree"), drive_->attach(), drive_->mount()}) {
            if (!error.isEmpty())
                GTEST_SKIP() << "loop mount is not possible here: " << error.toStdString();
        }
        auto facility = std::make_shared<LinuxPartitionFacility>(
            RemovableBlockDevices({drive_->block_name()}));
        env_.partitions = facility;
    }

    void TearDown() override
    {
        if (geteuid() != 0)
            return;
        DetectionFixture::TearDown();
        drive_.reset();
    }

    static void make_source_tree(const QString& root)
    {
        write_file(root + "/readme.txt", "plain text\n");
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
        return eventually([&] {
            const StatusList rows = statuses();
            return rows.size() == 1 && rows.front().key == drive_->root()
                && rows.front().percent == 100;
        });
    }

    std::unique_ptr<LoopDrive> drive_;
};

TEST_F(LoopMountTest, PlugCopyUnplugAndPlugAgain)
{
    const Partition expected{drive_->root(), "EXT4"};
    const auto listed = env_.partitions->mounted_partitions();
    ASSERT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const Partition& p) {
        return p.root == expected.root && p.type == expected.type;
    })) << "the admitted loop drive is listed as EXT4";

    const Tree source = read_tree(work_.path() + "/tree");
    auto unit = hid_->attach("/dev/hidraw0");
    start_list();
    ASSERT_TRUE(copy_completes());
    EXPECT_EQ(read_tree(destination()), source);
    EXPECT_FALSE(QFileInfo::exists(destination() + "/deep/personal.id"));
    EXPECT_FALSE(QFileInfo::exists(destination() + "/lost+found"));
    EXPECT_EQ(unit->reports(), SERVED_TO_GREEN);

    ASSERT_TRUE(drive_->unmount().isEmpty());
    hid_->detach("/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); }));

    // A lost and a truncated copy are restored by the next insertion.
    QFile::remove(destination() + "/Фото/2024/снимок 2.raw");
    QFile(destination() + "/Фото/2024/снимок 1.raw").resize(10);
    ASSERT_TRUE(drive_->mount().isEmpty());
    auto again = hid_->attach("/dev/hidraw1");
    ASSERT_TRUE(copy_completes());
    EXPECT_EQ(read_tree(destination()), source);
    EXPECT_EQ(again->reports(), SERVED_TO_GREEN);
}

}   // namespace
