/*
 * Tests the Linux partition facility against a running UDisks2, with an ext4 image on a loop
 * device as the drive. SetUp takes the shared services, attaches the image, waits until UDisks2
 * shows its file system and only then builds the facility. Some tests call that facility directly;
 * others let the list serve an attached unit to 100 percent and then look at whether the device is
 * still mounted. Without root, a working UDisks2 or a loop device the tests are skipped.
 */
#include "../detection/detection_fixture.h"
#include "../e2e/loop_drive.h"
#include "system_services.h"

#include "platform/fake/unit_drive_facility.h"
#include "platform/linux/linux_partition_facility.h"

#include <QProcess>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Goes to UnitDriveFacility together with the loop device and to attach_on() with the unit, so
// this one path ties the two together.
const std::string UNIT = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";

// A failing statvfs gives false, so a root that does not exist cannot pass for a read-only one.
bool read_only(const QString& root)
{
    struct statvfs info {};
    return statvfs(root.toLocal8Bit().constData(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

std::optional<Partition> find_device(const std::vector<Partition>& partitions, const QString& device)
{
    for (const Partition& p : partitions)
        if (p.device == device)
            return p;
    return std::nullopt;
}

// The real system bus, udev, polkit and UDisks2, started once for the
// suite, and an ext4 image on a loop device standing for the unit's drive.
class UdisksTest : public DetectionFixture {
protected:
    void SetUp() override
    {
        services_ = SystemServices::shared();
        if (!services_)
            GTEST_SKIP() << "needs root to start the system bus, udev and UDisks2";
        if (!services_->failure().isEmpty())
            GTEST_SKIP() << "UDisks2 cannot run here: " << services_->failure().toStdString();
        // From here to the making of drive_ there is no return, so a non-null drive_ tells
        // TearDown that the base fixture was set up.
        DetectionFixture::SetUp();
        QDir().mkpath(work_.path() + "/tree/DCIM");
        QFile file(work_.path() + "/tree/DCIM/REC_0001.MP4");
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(64 * 1024, 'v'));
        file.close();
        drive_ = std::make_unique<LoopDrive>(work_.path() + "/unit.img", work_.path() + "/mnt");
        // Both steps run before the first error is looked at, since the list is built first; the
        // skip then reports the build's error ahead of the attach's.
        for (const QString& error : {drive_->build(work_.path() + "/tree"), drive_->attach()})
            if (!error.isEmpty())
                GTEST_SKIP() << "no loop device here: " << error.toStdString();
        SystemServices::announce(drive_->block_name());
        // announce() gives up silently after its wait, so this check turns a missing file system
        // into a failure here rather than a puzzling one in a test.
        ASSERT_TRUE(SystemServices::udisks_sees_file_system(drive_->block_name()));
        facility_ = std::make_shared<LinuxPartitionFacility>(RemovableBlockDevices({drive_->block_name()}));
        env_.timing = Timing::scaled_to(std::chrono::milliseconds(20));
        // The wrapper goes to the code under test, while facility_ is kept so that the tests can
        // ask for the mount state directly.
        env_.partitions = std::make_shared<UnitDriveFacility>(facility_, device(),
                                                              QString::fromStdString(UNIT));
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skipped SetUp too; without a drive the base fixture
        // was not set up either.
        if (!drive_)
            return;
        DetectionFixture::TearDown();
        // Whatever a failing test left mounted goes before the loop device.
        QProcess::execute("umount", {"--quiet", device()});
        drive_.reset();
    }

    QString device() const { return "/dev/" + drive_->block_name(); }

    bool listed_as_mounted() { return find_device(facility_->mounted_partitions(), device()).has_value(); }

    // Wants exactly one row at 100 percent: a second row for the same drive, or a row that stays
    // at 99, ends in false when the wait runs out.
    bool served_to_green()
    {
        return eventually([&] {
            const StatusList rows = statuses();
            return rows.size() == 1 && rows.front().percent == 100;
        });
    }

    SystemServices* services_ = nullptr;
    std::unique_ptr<LoopDrive> drive_;
    std::shared_ptr<LinuxPartitionFacility> facility_;
};


TEST_F(UdisksTest, UnmountedPartitionIsMountedReadOnlyWithItsJournalLeftAlone)
{
    const std::optional<Partition> found = find_device(facility_->unmounted_partitions(), device());
    ASSERT_TRUE(found) << "the loop device is listed as not mounted";
    EXPECT_EQ(found->type, QString("EXT4"));

    const Partition mounted = facility_->mount_read_only(*found);
    ASSERT_FALSE(mounted.root.isEmpty());
    EXPECT_TRUE(listed_as_mounted());
    EXPECT_TRUE(read_only(mounted.root)) << mounted.root.toStdString();
    const QString options = SystemServices::mount_options(device());
    // Split into whole options, because a plain search for "ro" would also match
    // "rw,errors=remount-ro".
    EXPECT_TRUE(options.split(',').contains("ro")) << options.toStdString();
    // ext4 replays its journal even on a read-only mount unless told not to, which would write to
    // the drive. The option has two names, and either will do.
    EXPECT_TRUE(options.contains("norecovery") || options.contains("noload")) << options.toStdString();
    // The root is joined without a separator, so it has to end in a slash.
    EXPECT_TRUE(QFile::exists(mounted.root + "DCIM/REC_0001.MP4"));

    facility_->unmount(mounted);
    EXPECT_FALSE(listed_as_mounted());
    EXPECT_TRUE(find_device(facility_->unmounted_partitions(), device()));
}

TEST_F(UdisksTest, UnitsDriveIsMountedCopiedAndUnmountedAtGreen)
{
    // The unit is kept so that the reports it received can be compared at the end.
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    ASSERT_TRUE(served_to_green());
    EXPECT_TRUE(QFile::exists(destination() + "/DCIM/REC_0001.MP4"));
    ASSERT_TRUE(eventually([&] { return !listed_as_mounted(); })) << "unmounted after green";
    // Losing the row would take further passes to show, so a few are let through before the row is
    // checked again.
    let_passes_run(3);
    ASSERT_EQ(statuses().size(), 1) << "an unmounted drive is not a removal";
    EXPECT_EQ(statuses().front().percent, 100);
    EXPECT_EQ(unit->reports(), SERVED_TO_GREEN);
}

class PremountedTest : public UdisksTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PremountedTest, MountedBeforehandIsUnmountedAtGreenOnlyWithTheOption)
{
    const bool option = GetParam();
    ASSERT_TRUE(NoConvertDir::set_release_drive(option));
    // Mounted by the drive helper before the list starts, so the list meets a mount it did not
    // make.
    ASSERT_EQ(drive_->mount(), QString());
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    ASSERT_TRUE(served_to_green());
    // With the option off there is no unmount to wait for; the three passes below give a wrong one
    // the time to happen.
    if (option) {
        ASSERT_TRUE(eventually([&] { return !listed_as_mounted(); }));
    }
    let_passes_run(3);
    // Option on expects false, the drive released; option off expects true, the earlier mount left
    // in place.
    EXPECT_EQ(listed_as_mounted(), !option);
    EXPECT_EQ(statuses().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Option, PremountedTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

TEST_F(UdisksTest, BusyMountFailsCleanly)
{
    const std::optional<Partition> found = find_device(facility_->unmounted_partitions(), device());
    ASSERT_TRUE(found);
    const Partition mounted = facility_->mount_read_only(*found);
    {
        // The open file keeps the file system busy. The enclosing block closes it before the
        // second unmount, which must then succeed with the same Partition value.
        QFile held(mounted.root + "DCIM/REC_0001.MP4");
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        try {
            facility_->unmount(mounted);
            // FAIL() returns from the test without throwing, so the catch below sees only what
            // unmount() threw.
            FAIL() << "unmounted while a file is open";
        } catch (const MountError& error) {
            EXPECT_TRUE(QString(error.what()).contains("busy", Qt::CaseInsensitive)) << error.what();
        }
        EXPECT_TRUE(listed_as_mounted());
    }
    facility_->unmount(mounted);
    EXPECT_FALSE(listed_as_mounted());
}

TEST_F(UdisksTest, WithoutTheBusNothingIsMountedAndTheReasonIsOneLine)
{
    const std::optional<Partition> found = find_device(facility_->unmounted_partitions(), device());
    ASSERT_TRUE(found);
    // A second facility whose bus address leads to no socket; the working facility_ still finds
    // the partition and checks the outcome.
    LinuxPartitionFacility without_bus(RemovableBlockDevices({drive_->block_name()}),
                                       UdisksDrives("unix:path=/nonexistent/velm-test-bus"));
    try {
        without_bus.mount_read_only(*found);
        // Unlike FAIL(), this lets the test go on to the last check, whether something was mounted
        // after all.
        ADD_FAILURE() << "mounted without a bus";
    } catch (const MountError& error) {
        EXPECT_FALSE(QString(error.what()).contains('\n')) << error.what();
        EXPECT_TRUE(QString(error.what()).startsWith("no system bus")) << error.what();
    }
    EXPECT_FALSE(listed_as_mounted());
}

#ifdef VELM_SIMULATOR
// The simulator's whole road on the real block device: mounted by UDisks2,
// copied, green, unmounted, each told in a line.
TEST_F(UdisksTest, SimulatorRunsTheWholeRoadOnTheBlockDevice)
{
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A sanitized simulator gets the same allowance for Qt's own libraries.
    env.insert("LSAN_OPTIONS", env.value("LSAN_OPTIONS") + " suppressions=" VELM_LSAN_SUPPRESSIONS);
    // Added after the caller's own options, which stay in force.
    env.insert("TSAN_OPTIONS", env.value("TSAN_OPTIONS") + " suppressions=" VELM_TSAN_SUPPRESSIONS);
    sim.setProcessEnvironment(env);
    sim.setWorkingDirectory(work_.path());
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(VELM_SIMULATOR, {"--fast", "--timeout", "120", "--drive-device", device()});
    // Longer than the simulator's own limit of 120 seconds, so a stuck run can end by itself and
    // its output reaches the messages below.
    ASSERT_TRUE(sim.waitForFinished(180000));
    const QString output = QString::fromLocal8Bit(sim.readAll());
    EXPECT_EQ(sim.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("Mounted " + device() + " read-only at ")) << output.toStdString();
    EXPECT_TRUE(output.contains("Unmounted " + device() + " from ")) << output.toStdString();
    EXPECT_TRUE(QFile::exists(destination() + "/DCIM/REC_0001.MP4"));
    EXPECT_FALSE(listed_as_mounted());
}
#endif

}   // namespace
