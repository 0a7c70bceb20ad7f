#include "../detection/detection_fixture.h"
#include "../e2e/journal_drive.h"
#include "../e2e/loop_drive.h"
#include "system_services.h"

#include "platform/fake/unit_drive_facility.h"
#include "platform/linux/linux_partition_facility.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>

#include <unistd.h>

namespace {

// Given both to hid_->attach_on() and to UnitDriveFacility, which is how the control device and
// the loop device come to belong to one unit.
const std::string UNIT = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// Joins standard output and error, so that a caller expecting a device name gets the tool's
// complaint to print instead when it fails. Trimming drops the final newline, without which the
// text could not serve as a path.
QString run_text(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

// Puts the file system of `built` onto the attached loop device behind
// every device event: written to its backing file, and entered in udev's
// database as udev's own probe would. UDisks2, which learns of file
// systems from device events only, keeps seeing an empty device.
QString write_behind_events(const QString& built, const QString& backing, const QString& block)
{
    if (QString error = LoopDrive::run("dd", {"if=" + built, "of=" + backing, "conv=notrunc,fsync", "status=none"});
        !error.isEmpty())
        return error;
    if (QString error = LoopDrive::run("blockdev", {"--flushbufs", "/dev/" + block}); !error.isEmpty())
        return error;
    QFile numbers("/sys/class/block/" + block + "/dev");
    if (!numbers.open(QIODevice::ReadOnly))
        return "no device numbers for " + block;
    QFile entry("/run/udev/data/b" + QString::fromLatin1(numbers.readAll()).trimmed());
    if (!entry.open(QIODevice::Append))
        return "cannot write " + entry.fileName();
    entry.write("E:ID_FS_USAGE=filesystem\nE:ID_FS_TYPE=ext4\nE:ID_FS_VERSION=1.0\n");
    return {};
}

std::optional<Partition> find_device(const std::vector<Partition>& partitions, const QString& device)
{
    for (const Partition& p : partitions)
        if (p.device == device)
            return p;
    return std::nullopt;
}

// A file that cannot be opened reads as empty text, so a check for a phrase in it fails rather
// than passes.
QString record_text(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The real system bus, udev, polkit and UDisks2 of the suite; a loop device
// standing for the unit's drive, made by each test.
class DriveLifecycleTest : public DetectionFixture {
protected:
    // Both skips come before the base class is set up, and TearDown() tests the same two
    // conditions so as not to tear down what was never set up. The tree made at the end is what
    // the tests build their images from: one 32 KiB recording under DCIM, to which a test may add.
    void SetUp() override
    {
        services_ = SystemServices::shared();
        if (!services_)
            GTEST_SKIP() << "needs root to start the system bus, udev and UDisks2";
        if (!services_->failure().isEmpty())
            GTEST_SKIP() << "UDisks2 cannot run here: " << services_->failure().toStdString();
        DetectionFixture::SetUp();
        env_.timing = Timing::scaled_to(std::chrono::milliseconds(20));
        QDir().mkpath(work_.path() + "/tree/DCIM");
        QFile old(work_.path() + "/tree/DCIM/REC_0001.MP4");
        old.open(QIODevice::WriteOnly);
        old.write(QByteArray(32 * 1024, 'o'));
    }

    // Order matters: UDisks2 is woken first, the base class ends next, then whatever is still
    // mounted is unmounted, and drive_ goes last, when no mount holds its device any more.
    void TearDown() override
    {
        if (!services_ || !services_->failure().isEmpty())
            return;
        // A test that failed between pausing and resuming would otherwise leave the shared daemon
        // stopped for the tests after it. Continuing a process that is already running changes
        // nothing.
        resume_udisks();
        DetectionFixture::TearDown();
        // A device may be mounted in more than one place, by the test and by the program, so all
        // its mount points are released; one that is not mounted is passed over quietly.
        for (const QString& device : devices_)
            QProcess::execute("umount", {"--quiet", "--all-targets", device});
        drive_.reset();
    }

    // Attaches `image` (already built) and makes UDisks2 see it (udev
    // only, with `announced_to_udisks` false).
    void attach(const QString& image, const QStringList& partitions = {}, bool announced_to_udisks = true)
    {
        drive_ = std::make_unique<LoopDrive>(image, work_.path() + "/mnt");
        const QString error = drive_->attach();
        if (!error.isEmpty())
            GTEST_SKIP() << "no loop device here: " << error.toStdString();
        std::set<QString> admitted{drive_->block_name()};
        devices_ << device();
        for (const QString& partition : partitions) {
            admitted.insert(drive_->block_name() + partition);
            devices_ << device() + partition;
        }
        for (const QString& block : admitted)
            if (announced_to_udisks)
                SystemServices::announce(QFileInfo(block).fileName());
            else
                SystemServices::announce_to_udev(QFileInfo(block).fileName());
        facility_ = std::make_shared<LinuxPartitionFacility>(RemovableBlockDevices(admitted));
        hanging_facility_ = std::make_shared<LinuxPartitionFacility>(
            RemovableBlockDevices(admitted), UdisksDrives(QString(), std::chrono::milliseconds(400)));
        env_.partitions = std::make_shared<UnitDriveFacility>(facility_, device(), QString::fromStdString(UNIT));
    }

    QString device() const { return "/dev/" + drive_->block_name(); }

    // Empty unless there is exactly one row, so a unit listed twice never counts as ended and the
    // test runs into its time limit.
    std::optional<StatusRow> row()
    {
        const StatusList rows = statuses();
        return rows.size() == 1 ? std::optional<StatusRow>(rows.front()) : std::nullopt;
    }
    // True on success and on a copy error alike, so that a test stops waiting at once and can
    // print the error. A notice alone, such as a refused mount that is tried again, does not count
    // as an end.
    bool ended() {
        const std::optional<StatusRow> now = row();
        return now && (now->percent == 100 || !now->copy.error.isEmpty());
    }

    // The suite's own udisksd, by its process id.
    void pause_udisks()
    {
        if (!services_->pause_udisks())
            GTEST_SKIP() << "the bus's UDisks2 is not the udisksd this test program started";
    }
    void resume_udisks() { services_->resume_udisks(); }

    SystemServices* services_ = nullptr;
    std::unique_ptr<LoopDrive> drive_;
    std::shared_ptr<LinuxPartitionFacility> facility_;
    // The same with a short timeout on UDisks2's answers.
    std::shared_ptr<LinuxPartitionFacility> hanging_facility_;
    // Full device paths, which TearDown() unmounts if anything still holds them.
    QStringList devices_;
};

// A unit that lost power while recording: its newest files are in the
// journal only. The program's own mount replays it, as the unit would at its
// next start, and says so.
TEST_F(DriveLifecycleTest, FilesOnlyInTheJournalAreCopiedAfterItIsReplayed)
{
    const QString image = work_.path() + "/crashed.img";
    const std::map<QString, QByteArray> late = {{"REC_0002.MP4", QByteArray(40000, 'a')},
                                                {"REC_0003.MP4", QByteArray(50000, 'b')},
                                                {"REC_0004.MP4", QByteArray(60000, 'c')}};
    const QString built = build_drive_with_journal_only(image, work_.path() + "/tree", late);
    ASSERT_EQ(built, QString());
    ASSERT_FALSE(names_without_journal(image).contains("REC_0002.MP4"))
        << "the late files must be in the journal only";
    EXPECT_EQ(read_ext_journal(image), ExtJournal::needs_recovery);
    attach(image);
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();

    ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(60)));
    ASSERT_EQ(row()->percent, 100) << row()->copy.error.toStdString();
    for (const auto& [name, contents] : late) {
        QFile copy(destination() + '/' + name);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(copy.readAll(), contents) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(destination() + "/DCIM/REC_0001.MP4"));
    EXPECT_TRUE(record_text(row()->copy.record_path).contains("journal: replayed")) << row()->copy.record_path.toStdString();
    EXPECT_EQ(row()->notice.code, DriveNotice::Code::JournalReplayed);
}

// Someone else mounted the drive without its journal: what is seen is
// copied, but the unit never goes green on it.
TEST_F(DriveLifecycleTest, ADriveMountedWithoutItsJournalIsNeverReportedAsCopied)
{
    const QString image = work_.path() + "/crashed.img";
    const QString built = build_drive_with_journal_only(image, work_.path() + "/tree", {{"REC_0009.MP4", "late"}});
    ASSERT_EQ(built, QString());
    attach(image);
    QDir().mkpath(work_.path() + "/mnt");
    ASSERT_EQ(QProcess::execute("mount", {"-o", "ro,noload", device(), work_.path() + "/mnt"}), 0);
    ASSERT_TRUE(SystemServices::mount_options(device()).contains("norecovery") || SystemServices::mount_options(device()).contains("noload"))
        << SystemServices::mount_options(device()).toStdString();
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();

    ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(60)));
    EXPECT_LT(row()->percent, 100);
    EXPECT_TRUE(row()->copy.error.contains("journal")) << row()->copy.error.toStdString();
    EXPECT_TRUE(QFile::exists(destination() + "/DCIM/REC_0001.MP4")) << "what is seen is copied all the same";
}

// The program's own mount: read-only, nothing on it run or opened as a
// device node, a clean journal not even loaded.
TEST_F(DriveLifecycleTest, OwnMountIsReadOnlyNosuidNodevNoexec)
{
    // Serves only to build the image; attach() makes the LoopDrive that holds the device.
    LoopDrive built(work_.path() + "/unit.img", work_.path() + "/mnt");
    ASSERT_EQ(built.build(work_.path() + "/tree"), QString());
    attach(work_.path() + "/unit.img");
    const Partition mounted = facility_->mount_read_only(
        Partition{QString(), "EXT4", QString(), device()});
    // Split into whole options, because a plain search for "ro" would also match inside others,
    // such as "errors=remount-ro".
    const QStringList options = SystemServices::mount_options(device()).split(',');
    for (const char* expected : {"ro", "nosuid", "nodev", "noexec"})
        EXPECT_TRUE(options.contains(expected)) << expected << " in " << options.join(',').toStdString();
    EXPECT_TRUE(options.contains("norecovery") || options.contains("noload")) << options.join(',').toStdString();
    // Leaving the journal unloaded hides nothing when it is clean, so the view still counts as
    // whole.
    EXPECT_EQ(mounted.view, DriveView::whole);
    facility_->unmount(mounted);
}

// UDisks2 a moment behind, or hanging: each call ends within its timeout,
// the unit is shown meanwhile, the mount is tried again with a growing
// pause, and the unit goes green once UDisks2 answers.
TEST_F(DriveLifecycleTest, AHangingUdisksFailsQuicklyAndTheMountIsTriedAgain)
{
    LoopDrive built(work_.path() + "/unit.img", work_.path() + "/mnt");
    ASSERT_EQ(built.build(work_.path() + "/tree"), QString());
    attach(work_.path() + "/unit.img");
    pause_udisks();
    if (IsSkipped())
        return;
    QElapsedTimer waited;
    waited.start();
    try {
        hanging_facility_->mount_read_only(Partition{QString(), "EXT4", QString(), device()});
        ADD_FAILURE() << "mounted by a stopped UDisks2";
    } catch (const MountError& error) {
        EXPECT_TRUE(QString(error.what()).contains("did not answer")) << error.what();
    }
    // The call's own timeout (400 ms here), not the bus's default of 25 s.
    EXPECT_LT(waited.elapsed(), 10000);

    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    ASSERT_TRUE(eventually([&] {
                    services_->keep_udisks_paused();
                    return row() && row()->notice.code == DriveNotice::Code::MountRefused
                        && row()->notice.refusal == DriveFault::Cause::MountServiceMissing
                        && row()->notice.detail.contains("did not answer");
                },
                           std::chrono::seconds(30)))
        << "the unit is shown, with the reason";
    resume_udisks();
    ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(60)));
    EXPECT_EQ(row()->percent, 100) << row()->copy.error.toStdString();
}

// UDisks2 busy for a moment as the drive is attached: it learns of the
// drive late and leaves the program's calls unanswered meanwhile. The unit
// shows that reason, never "no ext partition", and goes green once UDisks2
// answers again.
TEST_F(DriveLifecycleTest, ADriveAttachedWhileUdisksIsFrozenIsServedOnceItAnswers)
{
    LoopDrive built(work_.path() + "/unit.img", work_.path() + "/mnt");
    ASSERT_EQ(built.build(work_.path() + "/tree"), QString());
    pause_udisks();
    if (IsSkipped())
        return;
    QElapsedTimer frozen;
    frozen.start();
    attach(work_.path() + "/unit.img", {}, false);
    env_.partitions = std::make_shared<UnitDriveFacility>(hanging_facility_, device(), QString::fromStdString(UNIT));
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    // Frozen for 1.5 s at least, and until the program has met it (a
    // loaded machine may take that long to attach the drive).
    std::set<DriveFault::Cause> shown;
    const auto frozen_for = std::chrono::milliseconds(1500);
    ASSERT_TRUE(eventually([&] {
        services_->keep_udisks_paused();
        if (const std::optional<StatusRow> now = row(); now && now->state() == UnitState::Fault)
            shown.insert(now->fault.cause);
        return frozen.elapsed() >= frozen_for.count() && !shown.empty();
    }, std::chrono::seconds(30)));
    resume_udisks();
    EXPECT_EQ(shown.count(DriveFault::Cause::NoExtPartition), 0u) << "judged without a partition while UDisks2 was frozen";

    QElapsedTimer resumed;
    resumed.start();
    ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(20)))
        << "no green " << resumed.elapsed() << " ms after UDisks2 answers again";
    EXPECT_EQ(row()->percent, 100) << row()->copy.error.toStdString();
    EXPECT_TRUE(QFile::exists(destination() + "/DCIM/REC_0001.MP4"));
}

// UDisks2 missed the drive's file system altogether (an event it never
// took in): it is asked to look again, and the unit goes green.
TEST_F(DriveLifecycleTest, AFileSystemUdisksMissedIsFoundWhenItIsAskedToLookAgain)
{
    const QString built = work_.path() + "/built.img";
    const QString image = work_.path() + "/unit.img";
    LoopDrive ext(built, work_.path() + "/mnt");
    ASSERT_EQ(ext.build(work_.path() + "/tree"), QString());
    {
        QFile empty(image);
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        ASSERT_TRUE(empty.resize(QFileInfo(built).size()));
    }
    attach(image, {}, false);
    ASSERT_TRUE(eventually([&] { return LoopDrive::run("udisksctl", {"info", "-b", device()}).isEmpty(); },
                           std::chrono::seconds(10)));
    ASSERT_EQ(write_behind_events(built, image, drive_->block_name()), QString());
    ASSERT_FALSE(SystemServices::udisks_sees_file_system(drive_->block_name()));
    ASSERT_TRUE(find_device(facility_->unmounted_partitions(), device())) << "udev's database lists it";

    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(20)));
    EXPECT_EQ(row()->percent, 100) << row()->copy.error.toStdString();
    EXPECT_TRUE(QFile::exists(destination() + "/DCIM/REC_0001.MP4"));
}

// Quitting while the program holds a drive it mounted: the copy stops, and
// the drive is unmounted on the way out.
TEST_F(DriveLifecycleTest, QuittingUnmountsWhatTheProgramMounted)
{
    QFile big(work_.path() + "/tree/BIG.MP4");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 20 MiB more to copy, so that quitting has a copy to interrupt. Resizing writes no data; the
    // file reads as zeros.
    ASSERT_TRUE(big.resize(20 << 20));
    big.close();
    LoopDrive built(work_.path() + "/unit.img", work_.path() + "/mnt");
    ASSERT_EQ(built.build(work_.path() + "/tree"), QString());
    attach(work_.path() + "/unit.img");
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    // Options are listed only while the device is mounted, so this waits for the program's mount,
    // not for the end of the copy.
    ASSERT_TRUE(eventually([&] { return !SystemServices::mount_options(device()).isEmpty(); }, std::chrono::seconds(30)));

    list_->close();
    list_.reset();
    // The mount is looked at only once the workers are done, as one of them could still be using
    // the drive after the list has gone.
    workers_->wait_all();
    EXPECT_EQ(SystemServices::mount_options(device()), QString()) << "unmounted at quitting";
}

// A unit whose drive holds several partitions: its first ext3/ext4
// partition in the partition table's order is served, however the system
// listed or mounted them.
class PartitionChoiceTest : public DriveLifecycleTest, public ::testing::WithParamInterface<bool> {};

// Run twice: with true, p3 and p2 are mounted beforehand in that order; with false, mounting is
// left to the program. The result must be the same.
TEST_P(PartitionChoiceTest, TheFirstExtPartitionOfTheDriveIsServed)
{
    const bool premounted_in_reverse = GetParam();
    const QString image = work_.path() + "/disk.img";
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(64 << 20));
    }
    QProcess sfdisk;
    sfdisk.start("sfdisk", {"--quiet", image});
    sfdisk.waitForStarted();
    // Three Linux partitions, each starting where sfdisk finds room: 12 MiB, 20 MiB, and the rest
    // of the 64 MiB image, a little under 32 MiB.
    sfdisk.write("label: dos\n,12M,83\n,20M,83\n,,83\n");
    sfdisk.closeWriteChannel();
    ASSERT_TRUE(sfdisk.waitForFinished(30000));
    ASSERT_EQ(sfdisk.exitCode(), 0) << sfdisk.readAllStandardError().toStdString();
    drive_ = std::make_unique<LoopDrive>(image, work_.path() + "/mnt");
    QString loop = run_text("losetup", {"--find", "--show", "--partscan", image});
    ASSERT_TRUE(loop.startsWith("/dev/loop")) << loop.toStdString();
    QStringList made_nodes;
    // Runs however the body is left, a failed ASSERT included. The nodes made by hand go first,
    // then the partitions, then the loop device that carries them. made_nodes is declared earlier,
    // so it is still alive then.
    const auto detach = qScopeGuard([&] {
        for (const QString& node : made_nodes)
            QFile::remove(node);
        QProcess::execute("partx", {"-d", loop});
        QProcess::execute("losetup", {"-d", loop});
    });
    const QString block = QFileInfo(loop).fileName();
    // Where the kernel did not scan the table at once, or no device nodes
    // appear by themselves (a container's /dev), both are made here.
    if (!QFileInfo::exists("/sys/block/" + block + "/" + block + "p1"))
        QProcess::execute("partx", {"-a", loop});
    // Waits for udev to finish, so that the nodes it makes are there before the loop below decides
    // which ones to add.
    QProcess::execute("udevadm", {"settle", "--timeout=30"});
    for (const QString part : {"p1", "p2", "p3"}) {
        // Holds the numbers as "major:minor" and a newline; "259:3" is split into the two
        // arguments that mknod takes.
        QFile numbers("/sys/block/" + block + "/" + block + part + "/dev");
        ASSERT_TRUE(numbers.open(QIODevice::ReadOnly)) << "no partition " << part.toStdString();
        const QStringList major_minor = QString::fromLatin1(numbers.readAll()).trimmed().split(':');
        if (!QFileInfo::exists(loop + part)) {
            ASSERT_EQ(QProcess::execute("mknod", {loop + part, "b", major_minor.value(0), major_minor.value(1)}), 0);
            // Only nodes made here are noted, so the guard does not remove any that udev made.
            made_nodes << loop + part;
        }
    }
    // The ext2 partition comes first in the table to show that it is passed over for its type.
    // Each partition holds one file with its own name, so the destination tells which of them was
    // copied.
    for (const auto& [part, type] : std::vector<std::pair<QString, QString>>{
             {"p1", "ext2"}, {"p2", "ext4"}, {"p3", "ext4"}}) {
        const QString tree = work_.path() + "/tree-" + part;
        QDir().mkpath(tree);
        QFile marker(tree + "/" + part + ".txt");
        marker.open(QIODevice::WriteOnly);
        marker.write(part.toUtf8());
        marker.close();
        // The -d option fills the new file system from the folder, so nothing has to be mounted to
        // put the marker in.
        ASSERT_EQ(QProcess::execute("mkfs." + type, {"-q", "-F", "-d", tree, loop + part}), 0) << part.toStdString();
    }
    // Announced after formatting, so that UDisks2 looks at the devices when their file systems
    // exist.
    std::set<QString> admitted{block, block + "p1", block + "p2", block + "p3"};
    for (const QString& name : admitted)
        SystemServices::announce(name);
    devices_ << loop + "p1" << loop + "p2" << loop + "p3";
    if (premounted_in_reverse) {
        // p3 before p2, the reverse of the table, so a choice by mount order would serve the wrong
        // one.
        for (const char* part : {"p3", "p2"}) {
            QDir().mkpath(work_.path() + "/mnt-" + part);
            ASSERT_EQ(QProcess::execute("mount", {"-o", "ro", loop + part, work_.path() + "/mnt-" + part}), 0);
        }
    }
    facility_ = std::make_shared<LinuxPartitionFacility>(RemovableBlockDevices(admitted));
    env_.partitions = std::make_shared<UnitDriveFacility>(facility_, loop, QString::fromStdString(UNIT));
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();

    ASSERT_TRUE(eventually([&] { return ended(); }, std::chrono::seconds(60)));
    EXPECT_EQ(row()->percent, 100) << row()->copy.error.toStdString();
    EXPECT_TRUE(QFile::exists(destination() + "/p2.txt"));
    EXPECT_FALSE(QFile::exists(destination() + "/p3.txt"));
    EXPECT_FALSE(QFile::exists(destination() + "/p1.txt"));
    // The list is closed and its workers awaited before the guard runs, since a mount still held
    // by the program would keep the partitions busy while they are being removed.
    list_->close();
    list_.reset();
    workers_->wait_all();
}

INSTANTIATE_TEST_SUITE_P(Mounting, PartitionChoiceTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "premounted_in_reverse" : "mounted_by_the_program"; });

}   // namespace
