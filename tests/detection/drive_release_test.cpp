/*
 * Follows the unit's own drive through mounting, copying and unmounting, with DeviceList running
 * on the fake facilities. A drive added as unmounted is mounted by the loop when its USB path
 * matches the unit's, is copied, and is let go only after a status call has shown the finished
 * copy. Reading statuses() is thus part of the sequence and not a mere observation, and tests
 * choose with care when to do it. Other tests cover refused mounts and their retries, refused
 * unmounts, drives that were mounted beforehand, and quitting in the middle of service.
 */
#include "detection_fixture.h"

#include <QFileInfo>

namespace {

const QString EXT4 = QStringLiteral("EXT4");
const QString USB_BUS = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
const std::string UNIT = (USB_BUS + "/1-1").toStdString();
const QString OTHER_USB = USB_BUS + "/1-2";
// Rows are compared with this whole notice, so an unexpected cause or detail text fails as well as
// a wrong code.
const DriveNotice RELEASED{DriveNotice::Code::Unmounted};

// The unit's own drive mounted by the program or found mounted, and let go
// once its copy is complete.
class DriveReleaseTest : public DetectionFixture {
protected:
    // The unit's own drive, not mounted: mounting lists it at a folder with
    // `files` files.
    Partition unmounted_own_drive(int files = 2)
    {
        // The root is empty because the drive is mounted nowhere yet. The fake gets the folder
        // separately and lists the drive there once it is mounted.
        Partition drive{QString(), EXT4, QString::fromStdString(UNIT), "/dev/sdc1"};
        partitions_->add_unmounted(drive, make_drive("unit", files));
        return drive;
    }

    Partition mounted_own_drive()
    {
        // Same place and device as the unmounted drive, but with a root from the start, so there
        // is nothing for the program to mount.
        return Partition{make_drive("unit", 2), EXT4, QString::fromStdString(UNIT), "/dev/sdc1"};
    }

    // A disk at another place on the bus; a test that adds it can show that the program leaves it
    // unmounted.
    void add_other_unmounted_disk()
    {
        partitions_->add_unmounted(Partition{QString(), EXT4, OTHER_USB, "/dev/sdb1"},
                                   make_drive("other", 1));
    }

    // Asks for the status as the window does, until the copy is complete.
    bool copy_completes()
    {
        // Each poll reads the status, and the read that shows Done is also what allows the drive
        // to be unmounted.
        return eventually([&] {
            const StatusList rows = statuses();
            return rows.size() == 1 && rows.front().state() == UnitState::Done;
        });
    }

    bool unmounted(const QString& device)
    {
        // The whole list is compared, so an unmount of another device, or a second one of this
        // device, does not pass.
        return eventually([&] { return partitions_->unmounted_devices() == std::vector<QString>{device}; });
    }

    // The entry stays served and green.
    void expect_still_green(const DriveNotice& notice)
    {
        // Four more passes give the loop the chance to drop the entry or serve the unit again
        // before the row is read.
        let_passes_run(4);
        const StatusList rows = statuses();
        // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.front().state(), UnitState::Done);
        EXPECT_TRUE(rows.front().notice == notice)
            << int(rows.front().notice.code) << " " << rows.front().notice.detail.toStdString();
    }
};

TEST_F(DriveReleaseTest, OwnUnmountedDriveIsMountedCopiedAndUnmountedOnlyAfterGreen)
{
    add_other_unmounted_disk();
    unmounted_own_drive();
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();

    // Watches the copied file and not statuses(): a status call could already show green and so
    // release the drive this part expects to stay mounted.
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(destination() + "/file1.bin"); }));
    let_passes_run(4);
    EXPECT_TRUE(partitions_->unmounted_devices().empty())
        << "nobody has seen green yet: the drive stays mounted";

    ASSERT_TRUE(copy_completes());
    ASSERT_TRUE(unmounted("/dev/sdc1"));
    // The other disk was added first, so mounting by list order would show up here.
    EXPECT_EQ(partitions_->mounted_devices(), std::vector<QString>{"/dev/sdc1"})
        << "only the unit's own drive is mounted";
    expect_still_green(RELEASED);
    EXPECT_EQ(unit->reports(), SERVED_TO_GREEN) << "the unit is neither re-served nor dimmed";

    // Drops the test's own hold on the fake device before it is detached.
    unit = nullptr;
    // Detaching the unit is enough here; the test leaves the partition facility as it is.
    hid_->detach("/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); })) << "removal ends the entry";
}

// release_option is the stored setting, unmounted the expected result. A drive the program did not
// mount itself is let go only if the setting asks for it.
struct PremountedCase {
    const char* name;
    bool release_option;
    bool unmounted;
    friend void PrintTo(const PremountedCase& c, std::ostream* out) { *out << c.name; }
};

class PremountedDriveTest : public DriveReleaseTest,
                            public ::testing::WithParamInterface<PremountedCase> {};

TEST_P(PremountedDriveTest, IsUnmountedAtGreenOnlyWithTheOption)
{
    // Stored before start_list(), so the setting is in place before the loop can reach green.
    ASSERT_TRUE(NoConvertDir::set_release_drive(GetParam().release_option));
    const Partition drive = mounted_own_drive();
    partitions_->set_partitions({drive});
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();

    ASSERT_TRUE(copy_completes());
    if (GetParam().unmounted) {
        ASSERT_TRUE(unmounted("/dev/sdc1"));
    }
    expect_still_green(GetParam().unmounted ? RELEASED : DriveNotice{});
    // Checked after the passes in expect_still_green(), so a count of zero means the loop had time
    // to unmount and did not.
    EXPECT_EQ(partitions_->unmounted_devices().size(), GetParam().unmounted ? 1u : 0u);
    EXPECT_TRUE(partitions_->mounted_devices().empty());
    EXPECT_EQ(unit->reports(), SERVED_TO_GREEN);
}

INSTANTIATE_TEST_SUITE_P(Option, PremountedDriveTest,
                         ::testing::Values(PremountedCase{"option_on", true, true},
                                           PremountedCase{"option_off", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveReleaseTest, BusyDriveIsShownAndTheUnitStaysGreen)
{
    unmounted_own_drive();
    partitions_->refuse_unmounts("target is busy");
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();

    ASSERT_TRUE(copy_completes());
    // The unmount is tried only after Done has been shown, so the notice may come later than the
    // copy's end. Without this wait the comparison below could read the row too early.
    ASSERT_TRUE(eventually([&] {
        const StatusList rows = statuses();
        return !rows.isEmpty() && rows.front().notice.code != DriveNotice::Code::None;
    }));
    // The text given to refuse_unmounts() must reach the row unchanged as the notice's detail.
    expect_still_green(DriveNotice{DriveNotice::Code::UnmountFailed, DriveFault::Cause::None,
                                   QStringLiteral("target is busy")});
    EXPECT_EQ(unit->reports(), SERVED_TO_GREEN);
}

// Each kind of refusal is the fault's cause, with the system's words.
struct RefusalCase {
    // Pairs the reason a mount reports with the cause the row must show.
    const char* name;
    MountError::Reason reason;
    DriveFault::Cause cause;
};

class RefusedMountTest : public DriveReleaseTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedMountTest, BlinksAndSaysWhy)
{
    const QString words = QStringLiteral("UDisks2: Not authorized to perform operation");
    unmounted_own_drive();
    partitions_->refuse_mounts(words, GetParam().reason);
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();

    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
    const StatusRow row = statuses().front();
    EXPECT_EQ(row.fault.cause, GetParam().cause);
    EXPECT_EQ(row.fault.detail, words);
    // The outer parentheses are needed: the preprocessor splits macro arguments at commas inside
    // braces, but not at those inside parentheses.
    EXPECT_TRUE(row.notice == (DriveNotice{DriveNotice::Code::MountRefused, GetParam().cause, words}));
    EXPECT_TRUE(partitions_->mounted_devices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedMountTest,
    ::testing::Values(RefusalCase{"not_authorised", MountError::Reason::NotAuthorised,
                                  DriveFault::Cause::MountNotAuthorised},
                      RefusalCase{"busy", MountError::Reason::Busy, DriveFault::Cause::MountBusy},
                      RefusalCase{"service_missing", MountError::Reason::ServiceMissing,
                                  DriveFault::Cause::MountServiceMissing},
                      RefusalCase{"other", MountError::Reason::Failed, DriveFault::Cause::MountFailed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriveReleaseTest, OwnDriveTurningUpLateUnmountedIsMountedAndServed)
{
    // No drive exists at all yet, so the unit first gets a fault row; the drive added later must
    // replace that fault without a re-plug.
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));

    unmounted_own_drive();
    ASSERT_TRUE(copy_completes());
    EXPECT_EQ(partitions_->mounted_devices(), std::vector<QString>{"/dev/sdc1"});
    ASSERT_TRUE(unmounted("/dev/sdc1"));
}

// A refused mount is not repeated at every pass: the pause after a failure
// (here longer than the test) comes first.
TEST_F(DriveReleaseTest, RefusedMountIsNotRepeatedAtEveryPass)
{
    // Both values are raised, so neither the first pause nor its upper limit can let a second try
    // happen during the test.
    env_.timing.mount_retry = env_.timing.mount_retry_most = std::chrono::hours(1);
    unmounted_own_drive();
    partitions_->refuse_mounts("UDisks2: Not authorized to perform operation");
    hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
    // The count is taken once the fault shows and compared after six more passes. It must also be
    // exactly 1: the fault came from a single try.
    const int tries = partitions_->mount_attempts();
    let_passes_run(6);
    EXPECT_EQ(partitions_->mount_attempts(), tries);
    EXPECT_EQ(tries, 1);
}

// A refusal that passes (UDisks2 a moment behind) is met by a later try
// while the unit stays: served to green without a re-plug.
TEST_F(DriveReleaseTest, RefusedMountIsTriedAgainAndServedOnceItWorks)
{
    // Pauses of a millisecond let the repeated tries come quickly.
    env_.timing.mount_retry = env_.timing.mount_retry_most = std::chrono::milliseconds(1);
    unmounted_own_drive();
    partitions_->refuse_mounts("UDisks2: No such interface 'org.freedesktop.UDisks2.Filesystem'");
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT);
    start_list();
    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
    // A second attempt, made while mounts are still refused, shows that the loop tries again by
    // itself.
    ASSERT_TRUE(eventually([&] { return partitions_->mount_attempts() >= 2; }));
    partitions_->refuse_mounts("");
    ASSERT_TRUE(eventually([&] {
        const StatusList rows = statuses();
        return rows.size() == 1 && rows.front().percent == 100;
    }));
    // A single entry although there were several attempts: refused ones are not recorded as
    // mounted.
    EXPECT_EQ(partitions_->mounted_devices(), std::vector<QString>{"/dev/sdc1"});
}

// Quitting while a drive the program mounted is served: it is unmounted
// on the way out, once the stopped copy has let go of it.
TEST_F(DriveReleaseTest, QuittingUnmountsTheDriveTheProgramMounted)
{
    unmounted_own_drive();
    hid_->attach_on("/dev/hidraw0", UNIT);
    env_.timing.copy_wait = std::chrono::hours(1);   // red, the copy not yet begun
    start_list();
    // Quitting before the mount would leave nothing to unmount, so the test waits for it first.
    ASSERT_TRUE(eventually([&] { return !partitions_->mounted_devices().empty(); }));
    list_->close();
    list_.reset();
    // The unmounted list is read only after the workers have ended, because the drive can be let
    // go only when the stopped copy is done with it. TearDown() repeats this order later and skips
    // the list, which is null by then.
    workers_->wait_all();
    EXPECT_EQ(partitions_->unmounted_devices(), std::vector<QString>{"/dev/sdc1"});
}

// Without the unit's place on the bus no drive is known to be its own.
TEST_F(DriveReleaseTest, UnitOfUnknownPlaceMountsNothing)
{
    unmounted_own_drive();
    hid_->attach_on("/dev/hidraw0", "");
    start_list();

    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
    // The drive stays available during these passes, so a late attempt to mount it would be caught
    // as well.
    let_passes_run();
    EXPECT_TRUE(partitions_->mounted_devices().empty());
}

}   // namespace
