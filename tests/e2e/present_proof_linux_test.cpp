#include "../detection/detection_fixture.h"
#include "../detection/fake_sysfs.h"
#include "loop_drive.h"

#include "copy/copy_policy.h"
#include "platform/linux/linux_partition_facility.h"
#include "platform/linux/usb_topology.h"

#include <QDirIterator>
#include <QTextStream>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

// A drive file counts as already in NoConvert only when that is proven:
// each case below is a second insertion whose drive file matches the stored
// copy in path, size and modification time, while its bytes differ. The
// unit may go green only once the drive's own bytes stand in NoConvert,
// beside the earlier file, which stays as it was. The unchanged drive
// plugged again is the fast path: present, without its files being read.

namespace {

using Tree = std::map<QString, QByteArray>;   // relative path -> contents

const QString RECORDING = QStringLiteral("DCIM/REC_0001.MP4");
const QString NOTES = QStringLiteral("notes.txt");
// Large enough that reading it stands out from the metadata a walk reads.
constexpr int RECORDING_BYTES = 8 << 20;
// The unit's clock: every recording of the cases is stamped with it.
const QString RECORDED_AT = QStringLiteral("2024-05-01 12:00:00 UTC");
constexpr std::int64_t RECORDED_AT_SECONDS = 1714564800;

// A recording of `RECORDING_BYTES` whose every 4 KiB block differs with `take`.
QByteArray recording(int take)
{
    QByteArray bytes(RECORDING_BYTES, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i / 4096) * 7 + i % 251 + take * 101);
    return bytes;
}

Tree read_tree(const QString& root)
{
    Tree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (relative.startsWith("lost+found/"))
            continue;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        tree[relative] = file.readAll();
    }
    return tree;
}

bool write_file(const QString& path, const QByteArray& contents, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(mode) && file.write(contents) == contents.size();
}

// The modification time of `path` in nanoseconds since the epoch.
std::int64_t modified_ns(const QString& path)
{
    struct stat facts {};
    if (::stat(QFile::encodeName(path).constData(), &facts) != 0)
        return -1;
    return std::int64_t(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec;
}

QString set_back_to_recorded_at(const QString& path)
{
    return LoopDrive::run("touch", {"-m", "-d", RECORDED_AT, path});
}

// Bytes the kernel has read from the block device `name` since it started
// (/proc/diskstats: the sixth field counts 512-byte sectors read). Only
// reads that reach the device count: the test drops the drive's page cache
// by unmounting it before each insertion.
std::optional<std::uint64_t> bytes_read_from(const QString& name)
{
    QFile stats("/proc/diskstats");
    if (!stats.open(QIODevice::ReadOnly))
        return std::nullopt;
    QTextStream lines(&stats);
    for (QString line = lines.readLine(); !line.isNull(); line = lines.readLine()) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields[2] == name)
            return fields[5].toULongLong() * 512;
    }
    return std::nullopt;
}

// Where NoConvert holds the drive file `route` with exactly `bytes`: under
// its own name or one of the names beside it; empty when nowhere.
QString stored_as(const Tree& no_convert, const QString& route, const QByteArray& bytes)
{
    const QFileInfo drive_name(route);
    const QString folder = drive_name.path() == "." ? QString() : drive_name.path() + '/';
    for (int number = 1; number <= 20; ++number) {
        const QString name = folder
            + QString::fromStdString(copy_policy::beside_name(drive_name.fileName().toStdString(), number));
        const auto found = no_convert.find(name);
        if (found != no_convert.end() && found->second == bytes)
            return name;
    }
    return {};
}

std::string counts_of(const CopyState& copy)
{
    std::ostringstream text;
    text << copy.files_copied << " copied, " << copy.files_present << " present, " << copy.files_beside
         << " beside, " << copy.files_unreadable << " unreadable";
    if (!copy.error.isEmpty())
        text << "; " << copy.error.toStdString();
    return text.str();
}

const std::string USB_BUS = "pci0000:00/0000:00:14.0/usb1";
const std::string UNIT_USB = USB_BUS + "/1-1";

// One insertion as the test saw it.
struct Insertion {
    bool green = false;
    CopyState copy;                  // the row's state at its end
    Tree drive;                      // the drive's files, read after the insertion
    std::uint64_t drive_bytes_read = 0;   // from the drive's block device during it
};

class PresentProofTest;

struct PresentCase {
    const char* name;
    // What changes between the first unit's insertion and the next one,
    // with the drive unmounted.
    std::function<void(PresentProofTest&)> between;
    // The unchanged drive again: every file present, no file data read.
    bool fast_path = false;
};

void PrintTo(const PresentCase& present_case, std::ostream* out)
{
    *out << present_case.name;
}

// The real device list with its Linux partition facility over a real ext4
// image on a loop device, placed on a fake USB bus beside a fake HID unit;
// NoConvert in the test's working folder on the machine's disk. The drive
// is mounted for each insertion only: unmounting drops its page cache, so
// every read of its data during an insertion reaches the loop device.
class PresentProofTest : public DetectionFixture, public ::testing::WithParamInterface<PresentCase> {
public:
    // The drive as another unit cloned from the same image leaves it: the
    // factory image written over the drive, then that unit's own recording.
    void clone_of_the_first_unit()
    {
        ASSERT_EQ(LoopDrive::run("dd", {"if=" + factory_image(), "of=" + device(), "bs=1M", "conv=fsync",
                                        "status=none"}),
                  QString());
        ASSERT_EQ(drive_uuid(), first_uuid_);
        record(recording(2), Write::anew);
    }

    void rewrite_in_place() { record(recording(2), Write::in_place); }
    void remove_and_record_anew() { record(recording(2), Write::anew); }

    // Wiped and formatted again with the UUID and label it had, then the
    // same notes and a new recording written to it.
    void reformat_with_the_same_uuid()
    {
        ASSERT_EQ(LoopDrive::run("mkfs.ext4", {"-q", "-F", "-U", first_uuid_, "-L", "UNIT", device()}), QString());
        ASSERT_EQ(drive_uuid(), first_uuid_);
        ASSERT_TRUE(drive_->mount().isEmpty());
        ASSERT_TRUE(write_file(drive_->root() + NOTES, notes()));
        ASSERT_TRUE(drive_->unmount().isEmpty());
        record(recording(2), Write::anew);
    }

    // Some bytes of the stored copy changed in place; size and time kept.
    void alter_the_stored_copy()
    {
        const QString copy = destination() + '/' + RECORDING;
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(RECORDING_BYTES / 2));
        ASSERT_EQ(file.write(QByteArray(4096, '\x7e')), 4096);
        file.close();
        ASSERT_EQ(set_back_to_recorded_at(copy), QString());
        ASSERT_EQ(modified_ns(copy), RECORDED_AT_SECONDS * 1'000'000'000);
    }

    void leave_everything_as_it_is() {}

protected:
    enum class Write { in_place, anew };

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to build, attach and mount an ext4 loop image";
        if (!sysfs_.available())
            GTEST_SKIP() << FakeSysfs::unavailable_reason();
        DetectionFixture::SetUp();
        timing_ = Timing::scaled_to(std::chrono::milliseconds(20));
        env_.timing = timing_;
        ASSERT_TRUE(write_file(work_.path() + "/factory/" + NOTES, notes()));
        ASSERT_TRUE(QDir().mkpath(work_.path() + "/factory/DCIM"));
        drive_ = std::make_unique<LoopDrive>(work_.path() + "/unit.img", work_.path() + "/mnt");
        for (const QString& error : {drive_->build(work_.path() + "/factory"), drive_->attach()})
            if (!error.isEmpty())
                GTEST_SKIP() << "loop devices cannot be used here: " << error.toStdString();
        ASSERT_TRUE(QFile::copy(work_.path() + "/unit.img", factory_image()));
        first_uuid_ = drive_uuid();
        ASSERT_FALSE(first_uuid_.isEmpty());
        place_on_the_bus();
        env_.partitions = std::make_shared<LinuxPartitionFacility>();
        record(recording(1), Write::anew);
    }

    void TearDown() override
    {
        if (geteuid() != 0)
            return;
        DetectionFixture::TearDown();
        drive_.reset();
    }

    static QByteArray notes() { return "the unit's notes\n"; }
    QString factory_image() const { return work_.path() + "/factory.img"; }
    QString device() const { return "/dev/" + drive_->block_name(); }

    // As the superblock holds it (-p: not blkid's cache).
    QString drive_uuid() const
    {
        QString uuid;
        LoopDrive::run("blkid", {"-p", "-s", "UUID", "-o", "value", device()}, &uuid);
        return uuid;
    }

    void place_on_the_bus()
    {
        sysfs_.mark_usb_device(USB_BUS);
        sysfs_.mark_usb_device(UNIT_USB);
        sysfs_.add_hidraw("hidraw0", UNIT_USB + "/1-1:1.0/0003:03EB:2013.0001");
        sysfs_.add_disk(drive_->block_name().toStdString(), UNIT_USB + "/1-1:1.1/host6/target6:0:0/6:0:0:0");
        unit_usb_ = UsbTopology::of_hidraw("/dev/hidraw0");
    }

    // The unit records `bytes` as its recording, stamped with its clock's
    // time; the file of that name before it is overwritten or removed.
    void record(const QByteArray& bytes, Write how)
    {
        ASSERT_TRUE(drive_->mount().isEmpty());
        const QString path = drive_->root() + RECORDING;
        if (how == Write::anew)
            QFile::remove(path);
        ASSERT_TRUE(write_file(path, bytes, how == Write::anew ? QIODevice::WriteOnly : QIODevice::ReadWrite));
        ASSERT_EQ(set_back_to_recorded_at(path), QString());
        ASSERT_EQ(modified_ns(path), RECORDED_AT_SECONDS * 1'000'000'000);
        ASSERT_EQ(QFileInfo(path).size(), RECORDING_BYTES);
        ASSERT_TRUE(drive_->unmount().isEmpty());
    }

    // Mounts the drive, plugs a unit in and waits for its end (green or
    // failed), then unmounts the drive and unplugs the unit.
    Insertion insert()
    {
        Insertion seen;
        if (!drive_->mount().isEmpty())
            return seen;
        const std::optional<std::uint64_t> before = bytes_read_from(drive_->block_name());
        const std::string node = "/dev/hidraw" + std::to_string(insertions_++);
        const std::shared_ptr<FakeHidDevice> unit = hid_->attach_on(node, unit_usb_);
        if (!list_)
            start_list();
        const bool ended = eventually([&] {
            const StatusList rows = statuses();
            return rows.size() == 1 && rows.front().key == drive_->root()
                && (rows.front().state() == UnitState::Done || rows.front().state() == UnitState::Failed);
        });
        if (ended) {
            seen.copy = statuses().front().copy;
            seen.green = statuses().front().state() == UnitState::Done
                && eventually([&] { return unit->reports() == SERVED_TO_GREEN; });
        }
        const std::optional<std::uint64_t> after = bytes_read_from(drive_->block_name());
        seen.drive_bytes_read = before && after ? *after - *before : ~std::uint64_t(0);
        seen.drive = read_tree(drive_->root());
        EXPECT_TRUE(drive_->unmount().isEmpty());
        hid_->detach(node);
        EXPECT_TRUE(eventually([&] { return statuses().isEmpty(); })) << "the unit's row stays after unplugging";
        return seen;
    }

    FakeSysfs sysfs_;
    std::string unit_usb_;
    std::unique_ptr<LoopDrive> drive_;
    QString first_uuid_;
    int insertions_ = 0;
};

TEST_P(PresentProofTest, GreenOnlyOnceTheDrivesBytesStandInNoConvert)
{
    const Insertion first = insert();
    ASSERT_TRUE(first.green) << counts_of(first.copy);
    ASSERT_TRUE(read_tree(destination()) == first.drive) << "the first unit's files are in NoConvert";
    ASSERT_GE(first.drive_bytes_read, std::uint64_t(RECORDING_BYTES))
        << "copying the recording is seen as reads of the drive's device";

    GetParam().between(*this);
    ASSERT_FALSE(HasFatalFailure());
    const Tree stored_before = read_tree(destination());
    const Insertion again = insert();

    EXPECT_TRUE(again.green) << counts_of(again.copy);
    const Tree stored = read_tree(destination());
    ASSERT_EQ(again.drive.count(RECORDING), 1u);
    for (const auto& [route, bytes] : again.drive)
        EXPECT_FALSE(stored_as(stored, route, bytes).isEmpty())
            << "the drive's " << route.toStdString() << " is nowhere in NoConvert, yet the unit went green ("
            << counts_of(again.copy) << ")";
    for (const auto& [name, bytes] : stored_before) {
        const auto now = stored.find(name);
        EXPECT_TRUE(now != stored.end() && now->second == bytes)
            << name.toStdString() << " in NoConvert was changed or removed";
    }
    if (!GetParam().fast_path)
        return;
    EXPECT_EQ(again.copy.files_present, int(again.drive.size())) << counts_of(again.copy);
    EXPECT_EQ(again.copy.files_copied, 0) << counts_of(again.copy);
    EXPECT_LT(again.drive_bytes_read, std::uint64_t(RECORDING_BYTES / 4))
        << "the drive's files were read to find them present: " << again.drive_bytes_read
        << " bytes read from its device (copying it read " << first.drive_bytes_read << ")";
}

const PresentCase CASES[] = {
    {"UnitClonedFromTheSameImage", &PresentProofTest::clone_of_the_first_unit},
    {"RewrittenInPlaceWithItsTimeSetBack", &PresentProofTest::rewrite_in_place},
    {"RecordedAnewWithItsTimeSetBack", &PresentProofTest::remove_and_record_anew},
    {"ReformattedWithTheSameUuid", &PresentProofTest::reformat_with_the_same_uuid},
    {"StoredCopyAlteredInPlace", &PresentProofTest::alter_the_stored_copy},
    {"UnchangedDrivePluggedAgain", &PresentProofTest::leave_everything_as_it_is, true},
};

INSTANTIATE_TEST_SUITE_P(SecondInsertion, PresentProofTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PresentCase>& info) { return info.param.name; });

}   // namespace
