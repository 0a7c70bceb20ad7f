#include "../e2e/loop_drive.h"
#include "private_system_bus.h"
#include "system_services.h"

#include "support/eventually.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <map>

namespace {

const QString STATION = QStringLiteral("velm-station");
const QString ACTION = QStringLiteral("org.freedesktop.udisks2.");

// What UDisks2 tells polkit about a block: a USB stick's ext4 file system,
// and the same with one fact changed.
using Details = std::map<QString, QString>;
const Details USB_EXT4 = {{"drive.removable", "true"}, {"drive.removable.bus", "usb"}, {"id.type", "ext4"}};

Details with(Details details, const QString& key, const QString& value)
{
    if (value.isEmpty())
        details.erase(key);
    else
        details[key] = value;
    return details;
}

struct RuleCase {
    const char* name;
    QString user;
    QString action;   // after "org.freedesktop.udisks2."
    Details details;
    bool allowed;
};

const RuleCase RULE_CASES[] = {
    {"MountUsbExt4NobodyAtTheSeat", STATION, "filesystem-mount-other-seat", USB_EXT4, true},
    {"MountUsbExt4", STATION, "filesystem-mount", USB_EXT4, true},
    {"MountUsbExt3", STATION, "filesystem-mount-other-seat", with(USB_EXT4, "id.type", "ext3"), true},
    {"UnmountOthersUsbExt4", STATION, "filesystem-unmount-others", USB_EXT4, true},
    // A USB drive whose file system UDisks2 missed is looked at again,
    // though its type is then unknown; no other disk is.
    {"RescanUsbDriveOfUnknownType", STATION, "rescan", with(USB_EXT4, "id.type", ""), true},
    {"RescanSystemDisk", STATION, "rescan", {{"id.type", "ext4"}}, false},
    {"RescanForOtherUser", "nobody", "rescan", USB_EXT4, false},
    // A block without a drive: a system disk's partition, a loop device.
    {"SystemDisk", STATION, "filesystem-mount-other-seat", {{"id.type", "ext4"}}, false},
    {"UnmountSystemDisk", STATION, "filesystem-unmount-others", {{"id.type", "ext4"}}, false},
    // An internal disk: a drive, but not a removable one (no drive.removable, no bus).
    {"NonRemovableDisk", STATION, "filesystem-mount-other-seat",
     {{"drive", "ATA Disk (S3Z1NB0K)"}, {"drive.serial", "S3Z1NB0K"}, {"id.type", "ext4"}}, false},
    {"NonRemovableUsbBus", STATION, "filesystem-mount-other-seat", with(USB_EXT4, "drive.removable", ""), false},
    {"RemovableNotUsb", STATION, "filesystem-mount-other-seat", with(USB_EXT4, "drive.removable.bus", "sdio"),
     false},
    {"OtherFileSystem", STATION, "filesystem-mount-other-seat", with(USB_EXT4, "id.type", "vfat"), false},
    {"MountSystem", STATION, "filesystem-mount-system", USB_EXT4, false},
    {"PowerOff", STATION, "power-off-drive", USB_EXT4, false},
    {"Eject", STATION, "eject-media", USB_EXT4, false},
    {"LoopSetup", STATION, "loop-setup", USB_EXT4, false},
    {"Modify", STATION, "modify-device", USB_EXT4, false},
    {"OtherUser", "nobody", "filesystem-mount-other-seat", USB_EXT4, false},
    {"OtherUserUnmount", "nobody", "filesystem-unmount-others", USB_EXT4, false},
};

// The package's polkit rule, read by a polkitd of the test's own that sees
// no other rule (whether or not the package is installed here), for the
// station's user and another one, each asked about a process of its own.
class StationPolkitRule : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to start a polkitd of its own";
        ASSERT_TRUE(work_.isValid());
        if (!::getpwnam(STATION.toLocal8Bit().constData())) {
            ASSERT_EQ(QProcess::execute("useradd", {"--system", "--no-create-home", "--shell",
                                                    "/usr/sbin/nologin", STATION}), 0);
            created_user_ = true;
        }
        bus_ = std::make_unique<PrivateSystemBus>(work_.path());
        if (!bus_->failure().isEmpty())
            GTEST_SKIP() << "polkitd cannot run here: " << bus_->failure().toStdString();
    }

    void TearDown() override
    {
        for (auto& subject : subjects_) {
            subject.second->closeWriteChannel();
            subject.second->waitForFinished(10000);
        }
        bus_.reset();
        if (created_user_)
            QProcess::execute("userdel", {STATION});
    }

    void install_rule()
    {
        const QString installed = bus_->rules_folder() + "/70-velm-tarrow-station.rules";
        ASSERT_TRUE(QFile::copy(QStringLiteral(VELM_POLKIT_RULE), installed));
        QFile::setPermissions(installed, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }

    // A process of `user`'s own (with its own primary group) that lives as
    // long as the test.
    qint64 subject(const QString& user)
    {
        auto& process = subjects_[user];
        if (!process) {
            const passwd* entry = ::getpwnam(user.toLocal8Bit().constData());
            EXPECT_NE(entry, nullptr) << user.toStdString();
            if (!entry)
                return 0;
            process = std::make_unique<QProcess>();
            process->start("setpriv", {"--reuid", QString::number(entry->pw_uid), "--regid",
                                       QString::number(entry->pw_gid), "--clear-groups", "cat"});
            EXPECT_TRUE(process->waitForStarted(10000));
            // Its own user by the time polkit is asked.
            EXPECT_TRUE(eventually([&] {
                QFile status(QString("/proc/%1/status").arg(process->processId()));
                return status.open(QIODevice::ReadOnly)
                    && status.readAll().contains("\nUid:\t" + QByteArray::number(entry->pw_uid) + '\t');
            })) << user.toStdString();
        }
        return process->processId();
    }

    // Whether polkit lets the user's process do the action, asking nobody.
    // Asked by root: only a trusted caller may pass details, as UDisks2 does.
    bool authorized(const QString& user, const QString& action, const Details& details)
    {
        QStringList arguments{"--action-id", ACTION + action, "--process", QString::number(subject(user))};
        for (const auto& detail : details)
            arguments << "--detail" << detail.first << detail.second;
        return bus_->run("pkcheck", arguments).exit_code == 0;
    }

    QTemporaryDir work_;
    bool created_user_ = false;
    std::unique_ptr<PrivateSystemBus> bus_;
    std::map<QString, std::unique_ptr<QProcess>> subjects_;
};

TEST_F(StationPolkitRule, AllowsOnlyAUsbDrivesExtFileSystemToTheStationsUser)
{
    ASSERT_FALSE(authorized(STATION, "filesystem-mount-other-seat", USB_EXT4))
        << "without the rule nobody at no seat may mount";
    install_rule();
    ASSERT_TRUE(eventually([&] { return authorized(STATION, "filesystem-mount-other-seat", USB_EXT4); },
                           std::chrono::seconds(20)))
        << "polkitd reads the rule";
    for (const RuleCase& c : RULE_CASES)
        EXPECT_EQ(authorized(c.user, c.action, c.details), c.allowed) << c.name;
}

// UDisks2 itself, on the same private bus, asked by the station's user to
// unmount and mount a file system of a loop device (no drive: a system disk
// to UDisks2) that root mounted.
TEST_F(StationPolkitRule, UdisksRefusesTheStationsUserASystemFileSystem)
{
    SystemServices* services = SystemServices::shared();
    if (!services || !services->failure().isEmpty())
        GTEST_SKIP() << "needs udev and UDisks2 on this machine";
    install_rule();
    LoopDrive drive(work_.path() + "/system.img", work_.path() + "/unused");
    QDir().mkpath(work_.path() + "/tree");
    for (const QString& error : {drive.build(work_.path() + "/tree"), drive.attach()})
        if (!error.isEmpty())
            GTEST_SKIP() << "no loop device here: " << error.toStdString();
    SystemServices::announce(drive.block_name());
    const QString device = "/dev/" + drive.block_name();
    const QString mount_point = work_.path() + "/system";
    ASSERT_TRUE(QDir().mkpath(mount_point));
    ASSERT_EQ(bus_->start_udisks(), QString());
    ASSERT_EQ(bus_->run("mount", {device, mount_point}).exit_code, 0);
    const auto mounted = [&] { return bus_->run("findmnt", {"--source", device}).exit_code == 0; };
    ASSERT_TRUE(eventually([&] {
        return bus_->run("udisksctl", {"info", "-b", device}).output.contains(mount_point);
    })) << "UDisks2 sees root's mount";

    const PrivateSystemBus::Result unmount = bus_->run_as(STATION, "udisksctl", {"unmount", "-b", device});
    EXPECT_NE(unmount.exit_code, 0) << unmount.output.toStdString();
    EXPECT_TRUE(unmount.output.contains("NotAuthorized")) << unmount.output.toStdString();
    EXPECT_TRUE(mounted()) << "still mounted";

    ASSERT_EQ(bus_->run("umount", {mount_point}).exit_code, 0);
    const PrivateSystemBus::Result mount = bus_->run_as(STATION, "udisksctl", {"mount", "-b", device});
    EXPECT_NE(mount.exit_code, 0) << mount.output.toStdString();
    EXPECT_TRUE(mount.output.contains("NotAuthorized")) << mount.output.toStdString();
    EXPECT_FALSE(mounted());
    bus_->run("umount", {"--quiet", "--all-targets", device});
}

}   // namespace
