/*
 * Runs DeviceList's detection loop on real threads and files against fake HID and partition
 * facilities, and checks which unit is served, with which drive, and when its entry ends. A
 * typical test lists partitions, attaches a unit and calls start_list(); from then on the loop
 * works on its own thread, so results are polled with eventually(). A claim that nothing changes
 * is made after let_passes_run(), since right after an event it would hold trivially. The first
 * tests use units of unknown place, the TopologyTest group uses units tied to a USB path, and the
 * last ones call close() at awkward moments.
 */
#include "detection_fixture.h"

#include <QFileInfo>

namespace {

// Upper case matters: the lower_case_ext4 case below lists "ext4" and must end in a fault.
const QString EXT4 = QStringLiteral("EXT4");

using Reports = std::vector<HidReport>;

class DeviceListTest : public DetectionFixture {
protected:
    // Asks for the status as the window does, until the copy is complete.
    bool copy_completes(const QString& root)
    {
        // The key is compared with the exact text make_drive() returned, trailing slash included,
        // so a row for another drive does not count as success.
        return eventually([&] {
            const StatusList rows = statuses();
            return rows.size() == 1 && rows.front().key == root && rows.front().percent == 100;
        });
    }

    // Both steps are needed, because an entry of unknown place stays while an ext partition is
    // listed. A pass that falls between the two still finds the partition and keeps the entry, so
    // callers must poll for the empty list.
    void unplug(const std::string& path)
    {
        hid_->detach(path);
        partitions_->set_partitions({});
    }
};

TEST_F(DeviceListTest, PlugCopyGreenUnplugAndPlugAgain)
{
    // Three files give file0.bin to file2.bin, so finding file2.bin in the destination shows that
    // the last one arrived too.
    const QString root = make_drive("unit", 3);
    partitions_->set_partitions({{root, EXT4}});
    auto unit = hid_->attach("/dev/hidraw0");
    start_list();

    ASSERT_TRUE(copy_completes(root));
    // Compared as a whole list of 11 reports: one repeated, missing or reordered report fails the
    // test.
    EXPECT_EQ(unit->reports(), SERVED_TO_GREEN);
    EXPECT_FALSE(unit->is_open());
    EXPECT_TRUE(QFileInfo::exists(destination() + "/file2.bin"));

    unplug("/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); }));

    // The first copy's files are still in the destination, so one is deleted; only a second copy
    // can bring it back.
    QFile(destination() + "/file1.bin").remove();
    partitions_->set_partitions({{root, EXT4}});
    auto again = hid_->attach("/dev/hidraw1");
    ASSERT_TRUE(copy_completes(root));
    EXPECT_EQ(again->reports(), SERVED_TO_GREEN);
    EXPECT_TRUE(QFileInfo::exists(destination() + "/file1.bin")) << "a new copy ran";
}

// Units and drives of unknown place on the bus (as on Windows): the first
// unit listed is paired with the first ext partition listed.
TEST_F(DeviceListTest, TwoUnitsServeFirstHandleWithFirstPartition)
{
    const QString first = make_drive("first");
    const QString second = make_drive("second");
    // The vfat entry comes first to show that pairing skips it and takes the first ext partition,
    // here "first", and not simply the first entry.
    partitions_->set_partitions({{"/media/x/", "vfat"}, {first, EXT4}, {second, "EXT3"}});
    auto unit_a = hid_->attach("/dev/hidraw0");
    auto unit_b = hid_->attach("/dev/hidraw1");
    start_list();

    ASSERT_TRUE(copy_completes(first));
    EXPECT_EQ(unit_a->reports(), SERVED_TO_GREEN);
    // One unit is served at a time: the other handle must not even be opened while the first entry
    // stands.
    EXPECT_EQ(unit_b->open_calls(), 0);
    EXPECT_EQ(statuses().size(), 1);
}

TEST_F(DeviceListTest, PermanentExtPartitionKeepsTheEntry)
{
    const QString fixed = make_drive("fixed");
    partitions_->set_partitions({{fixed, EXT4}});
    hid_->attach("/dev/hidraw0");
    start_list();
    ASSERT_TRUE(copy_completes(fixed));

    // Only the unit goes; the partition list is left as it was, which is what keeps the entry.
    hid_->detach("/dev/hidraw0");
    let_passes_run();
    EXPECT_TRUE(row_is(fixed)) << "removal needs no unit and no ext partition";
}

// One listing without a usable ext partition, and the file system types the fault row must then
// report, spelled as they were listed.
struct NoExtCase {
    const char* name;
    std::vector<Partition> listed;
    QStringList found;   // what the fault says was found instead
    friend void PrintTo(const NoExtCase& c, std::ostream* out) { *out << c.name; }
};

class UnitWithoutExtTest : public DeviceListTest,
                           public ::testing::WithParamInterface<NoExtCase> {};

TEST_P(UnitWithoutExtTest, BlinksUnderTheFaultKeyUntilRemoved)
{
    partitions_->set_partitions(GetParam().listed);
    auto unit = hid_->attach("/dev/hidraw0");
    start_list();

    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
    // front() is valid here: row_is_fault() has just seen exactly one row, and the unit is still
    // attached.
    const StatusRow row = statuses().front();
    EXPECT_EQ(row.percent, 0);
    EXPECT_TRUE(row.filename.isEmpty());
    EXPECT_TRUE(row.key.isEmpty());
    EXPECT_EQ(row.fault.cause, DriveFault::Cause::NoExtPartition);
    EXPECT_EQ(row.fault.found, GetParam().found);
    const size_t startup = 7;
    // A served unit receives 7 start-up reports and then 4 more, red, prepare, green, prepare,
    // which makes 11. A twelfth report therefore shows that the unit is being blinked and not
    // served.
    ASSERT_TRUE(eventually([&] { return unit->reports().size() > startup + 4; })) << "blinking";

    hid_->detach("/dev/hidraw0");
    partitions_->set_partitions({});
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); }));
    // The detection loop is itself a worker and goes on, so the count falls to one here and not to
    // zero.
    ASSERT_TRUE(eventually([&] { return workers_->running() == 1; })) << "blink thread ended";
    EXPECT_FALSE(unit->is_open());
}

INSTANTIATE_TEST_SUITE_P(
    Drives, UnitWithoutExtTest,
    ::testing::Values(NoExtCase{"no_partition", {}, {}},
                      NoExtCase{"vfat_only", {{"/media/u/stick/", "vfat"}}, {"vfat"}},
                      NoExtCase{"lower_case_ext4", {{"/media/u/unit/", "ext4"}}, {"ext4"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no known place on the bus, a drive that turns up later cannot be tied to the unit, so the
// fault stays. The late drive even delays the removal: once the unit is gone, its ext partition
// still holds the entry until it leaves the listing. LateDriveIsServedOnceItAppears shows the
// other outcome for a unit of known place.
TEST_F(DeviceListTest, LateMountedDriveStaysFaultyUntilRemoved)
{
    hid_->attach("/dev/hidraw0");
    start_list();
    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));

    const QString root = make_drive("late");
    partitions_->set_partitions({{root, EXT4}});
    let_passes_run();
    EXPECT_TRUE(row_is_fault());

    hid_->detach("/dev/hidraw0");
    let_passes_run();
    EXPECT_TRUE(row_is_fault()) << "its partition is still listed";

    partitions_->set_partitions({});
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); }));
}

// Removal is judged from what a pass finds listed, not from plug events. A unit that leaves and
// returns while its partition stays listed keeps its old entry and is not copied again.
TEST_F(DeviceListTest, ReplugBetweenTwoRemovalTestsIsNotSeen)
{
    const QString root = make_drive("unit");
    partitions_->set_partitions({{root, EXT4}});
    hid_->attach("/dev/hidraw0");
    start_list();
    ASSERT_TRUE(copy_completes(root));

    // The drive never vanished from a listing: the removal test never held.
    hid_->detach("/dev/hidraw0");
    // The new path gives a separate fake device, so a handle opened after the re-plug would show
    // up in its open_calls().
    auto replugged = hid_->attach("/dev/hidraw0b");
    let_passes_run();
    EXPECT_TRUE(row_is(root));
    EXPECT_EQ(replugged->open_calls(), 0);
}

// Units and drives whose place on the USB bus is known: only the unit's own
// drive is paired with it.
const QString USB_BUS = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
// The unit places are built from USB_BUS when the program starts. Objects at this level are
// initialised in the order they stand in the file, so USB_BUS must stay above them.
const std::string UNIT_A = (USB_BUS + "/1-1").toStdString();
const std::string UNIT_B = (USB_BUS + "/1-3").toStdString();
const QString OTHER_USB = USB_BUS + "/1-2";

class TopologyTest : public DeviceListTest {
protected:
    // A drive of another USB device, with a file no unit's drive has.
    Partition other_drive()
    {
        const QString root = make_drive("other", 1);
        // The drives of the units also hold a file0.bin, so that name would not tell whose copy
        // ran. This extra file does, and other_copied() looks for it.
        QFile file(root + "other-only.bin");
        file.open(QIODevice::WriteOnly);
        file.write("not the unit's");
        return Partition{root, EXT4, OTHER_USB};
    }

    Partition own_drive(const QString& name, const std::string& unit, int files = 2)
    {
        // The third member is the same path the unit is attached with, and that match makes the
        // drive the unit's own.
        return Partition{make_drive(name, files), EXT4, QString::fromStdString(unit)};
    }

    bool other_copied() const { return QFileInfo::exists(destination() + "/other-only.bin"); }
};

// Without its own drive the unit must end in a fault, although another ext drive is there to be
// taken.
struct OwnDriveCase {
    const char* name;
    bool with_own_drive;
    friend void PrintTo(const OwnDriveCase& c, std::ostream* out) { *out << c.name; }
};

class OwnDriveTest : public TopologyTest, public ::testing::WithParamInterface<OwnDriveCase> {};

TEST_P(OwnDriveTest, AnotherDiskListedFirstIsNeverCopied)
{
    // The other disk goes in first, so pairing by list order, as done for units of unknown place,
    // would choose the wrong drive.
    std::vector<Partition> listed{other_drive()};
    if (GetParam().with_own_drive)
        listed.push_back(own_drive("unit", UNIT_A));
    partitions_->set_partitions(listed);
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT_A);
    start_list();

    if (GetParam().with_own_drive) {
        // The own drive was appended last, so back() is the unit's drive and not the other one.
        ASSERT_TRUE(copy_completes(listed.back().root));
        EXPECT_EQ(unit->reports(), SERVED_TO_GREEN);
    } else {
        ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
        // The fault must also last: later passes see the same other disk again and must not pair
        // it with the waiting unit.
        let_passes_run();
        EXPECT_TRUE(row_is_fault());
    }
    EXPECT_FALSE(other_copied());
}

INSTANTIATE_TEST_SUITE_P(Drives, OwnDriveTest,
                         ::testing::Values(OwnDriveCase{"own_drive_listed_second", true},
                                           OwnDriveCase{"no_own_drive", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counterpart of PermanentExtPartitionKeepsTheEntry: when the place is known, a foreign ext
// partition that stays listed neither holds the old entry nor hinders the next unit.
TEST_F(TopologyTest, AlwaysPresentOtherDiskDoesNotBlockTheNextUnit)
{
    const Partition other = other_drive();
    const Partition own = own_drive("unit", UNIT_A, 3);
    partitions_->set_partitions({other, own});
    hid_->attach_on("/dev/hidraw0", UNIT_A);
    start_list();
    ASSERT_TRUE(copy_completes(own.root));

    hid_->detach("/dev/hidraw0");
    partitions_->set_partitions({other});
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); })) << "removed despite the other";

    // file2.bin comes from the own drive alone, as the other disk has just file0.bin and
    // other-only.bin. Its return therefore proves a second copy of the right drive.
    QFile(destination() + "/file2.bin").remove();
    partitions_->set_partitions({other, own});
    auto again = hid_->attach_on("/dev/hidraw1", UNIT_A);
    ASSERT_TRUE(copy_completes(own.root));
    EXPECT_EQ(again->reports(), SERVED_TO_GREEN);
    EXPECT_TRUE(QFileInfo::exists(destination() + "/file2.bin")) << "a new copy ran";
    EXPECT_FALSE(other_copied());
}

TEST_F(TopologyTest, LateDriveIsServedOnceItAppears)
{
    const Partition other = other_drive();
    partitions_->set_partitions({other});
    auto unit = hid_->attach_on("/dev/hidraw0", UNIT_A);
    start_list();
    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
    const size_t startup = 7;
    // More than the 11 reports of a served unit, so the blinking is under way before the drive
    // appears.
    ASSERT_TRUE(eventually([&] { return unit->reports().size() > startup + 4; })) << "blinking";

    const Partition own = own_drive("late", UNIT_A);
    partitions_->set_partitions({other, own});
    ASSERT_TRUE(copy_completes(own.root));

    // The blinking link was closed and the unit served as a new insertion.
    const Reports reports = unit->reports();
    // Guards the next line: stepping back 11 places from the end of a shorter list would be
    // undefined behaviour.
    ASSERT_GT(reports.size(), SERVED_TO_GREEN.size());
    // The number of blink reports depends on timing, so only the last 11 are compared; they must
    // form one complete sequence from start-up to green.
    EXPECT_EQ(Reports(reports.end() - SERVED_TO_GREEN.size(), reports.end()), SERVED_TO_GREEN);
    // One opening for the blinking link and one for the service that replaced it.
    EXPECT_EQ(unit->open_calls(), 2);
    EXPECT_FALSE(unit->is_open());
    EXPECT_FALSE(other_copied());
    ASSERT_TRUE(eventually([&] { return workers_->running() == 1; })) << "blink thread ended";
}

TEST_F(TopologyTest, SecondUnitWaitsUntilTheFirstIsRemoved)
{
    const Partition first = own_drive("first", UNIT_A, 2);
    const Partition second = own_drive("second", UNIT_B, 3);
    // Listed in the reverse order of the units, so that a correct result cannot come from pairing
    // first with first.
    partitions_->set_partitions({second, first});
    auto unit_a = hid_->attach_on("/dev/hidraw0", UNIT_A);
    auto unit_b = hid_->attach_on("/dev/hidraw1", UNIT_B);
    start_list();

    ASSERT_TRUE(copy_completes(first.root));
    EXPECT_EQ(unit_a->reports(), SERVED_TO_GREEN);
    let_passes_run();
    EXPECT_TRUE(row_is(first.root));
    EXPECT_EQ(unit_b->open_calls(), 0);
    EXPECT_TRUE(unit_b->reports().empty());
    // The first drive has file0.bin and file1.bin, the second has a file2.bin as well. That name
    // in the destination would mean the second drive was copied early.
    EXPECT_FALSE(QFileInfo::exists(destination() + "/file2.bin")) << "second drive not copied";

    hid_->detach("/dev/hidraw0");
    // The second unit has been attached throughout; the end of the first entry is enough to have
    // it served, with no re-plug.
    partitions_->set_partitions({second});
    ASSERT_TRUE(copy_completes(second.root));
    EXPECT_EQ(unit_b->reports(), SERVED_TO_GREEN);
    EXPECT_TRUE(QFileInfo::exists(destination() + "/file2.bin"));
}

// A failure inside one pass is printed and the loop goes on.
struct FailureCase {
    // A named fault to be armed on one of the three fakes. inject runs before start_list(), so the
    // loop's earliest calls meet the failures.
    const char* name;
    std::function<void(FakeHidFacility&, FakePartitionFacility&, FakeHidDevice&)> inject;
    friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
};

class PassFailureTest : public DeviceListTest,
                        public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PassFailureTest, LoopRecoversAndServesTheUnit)
{
    const QString root = make_drive("unit");
    partitions_->set_partitions({{root, EXT4}});
    auto unit = hid_->attach("/dev/hidraw0");
    GetParam().inject(*hid_, *partitions_, *unit);
    start_list();

    ASSERT_TRUE(copy_completes(root));
    EXPECT_FALSE(unit->is_open());
    const Reports reports = unit->reports();
    ASSERT_GE(reports.size(), 4u);
    // A failed start-up leaves reports of its own ahead of the good run, so the full list differs
    // between cases. The last four, red, prepare, green, prepare, are common to them.
    const Reports tail(reports.end() - 4, reports.end());
    EXPECT_EQ(tail, Reports(SERVED_TO_GREEN.end() - 4, SERVED_TO_GREEN.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PassFailureTest,
    ::testing::Values(
        FailureCase{"opens_refused",
                    [](auto&, auto&, FakeHidDevice& d) { d.refuse_next_opens(3); }},
        FailureCase{"startup_report_fails",
                    [](auto&, auto&, FakeHidDevice& d) {
                        d.fail_next_writes(1, FakeHidDevice::Failure::DeviceAccess);
                    }},
        FailureCase{"hid_listing_fails",
                    [](FakeHidFacility& h, auto&, auto&) { h.fail_next_enumerations(3); }},
        FailureCase{"partition_listing_fails",
                    [](auto&, FakePartitionFacility& p, auto&) { p.fail_next_listings(2); }}),
    [](const auto& info) { return std::string(info.param.name); });

// While the start-up writes fail, no entry may appear, and each new attempt must open the device
// afresh. No partition is listed, so the first start-up that works shows itself as a fault row and
// not as a copy.
TEST_F(DeviceListTest, FailedStartupWriteClosesTheLinkOfThatPass)
{
    partitions_->set_partitions({});
    auto unit = hid_->attach("/dev/hidraw0");
    // Far more failures than the test will use up; the call with 0 below withdraws the rest.
    unit->fail_next_writes(1000, FakeHidDevice::Failure::DeviceAccess);
    start_list();
    ASSERT_TRUE(eventually([&] { return unit->open_calls() >= 3; }));
    EXPECT_TRUE(statuses().isEmpty());
    unit->fail_next_writes(0, FakeHidDevice::Failure::DeviceAccess);
    ASSERT_TRUE(eventually([&] { return row_is_fault(); }));
}

// Whichever passes meet the two failing listings, the loop has to outlive them: the entry goes
// once a listing works and finds no ext partition, and a newly attached unit is then served.
TEST_F(DeviceListTest, RemovalTestFailureLeavesTheEntryUntilANormalPass)
{
    const QString root = make_drive("unit");
    partitions_->set_partitions({{root, EXT4}});
    hid_->attach("/dev/hidraw0");
    start_list();
    ASSERT_TRUE(copy_completes(root));

    partitions_->set_partitions({});
    partitions_->fail_next_listings(2);
    hid_->detach("/dev/hidraw0");
    ASSERT_TRUE(eventually([&] { return statuses().isEmpty(); }));
    hid_->attach("/dev/hidraw1");
    partitions_->set_partitions({{root, EXT4}});
    ASSERT_TRUE(copy_completes(root)) << "searching again after the removal";
}

// close() while the detection thread is in a long wait: nothing is entered
// afterwards, nothing keeps running.
TEST_F(DeviceListTest, CloseDuringSettleWaitEndsTheThreadWithoutOpening)
{
    timing_.settle = std::chrono::minutes(10);
    // SetUp() has already filled env_ with the earlier timing, so the changed one must be put in
    // before start_list() hands env_ over.
    env_.timing = timing_;
    auto unit = hid_->attach("/dev/hidraw0");
    start_list();
    // One enumeration shows that the loop has started; closing before that would not test the
    // wait.
    ASSERT_TRUE(eventually([&] { return hid_->enumerations() >= 1; }));
    list_->close();
    // Zero, not one as in the tests above: after close() the loop itself has to end as well.
    EXPECT_TRUE(eventually([&] { return workers_->running() == 0; }));
    EXPECT_EQ(unit->open_calls(), 0);
    EXPECT_TRUE(statuses().isEmpty());
}

// with_ext chooses what close() interrupts: an entry with a drive in its red wait, or a link
// blinking for want of one.
struct BuildingCase {
    const char* name;
    bool with_ext;
    friend void PrintTo(const BuildingCase& c, std::ostream* out) { *out << c.name; }
};

class CloseWhileBuildingTest : public DeviceListTest,
                               public ::testing::WithParamInterface<BuildingCase> {};

// A long red wait: close() must end it through the link, not wait it out.
TEST_P(CloseWhileBuildingTest, EntryBuiltAfterCloseIsClosed)
{
    timing_.copy_wait = std::chrono::minutes(10);
    env_.timing = timing_;
    const QString root = make_drive("unit", 50);
    // The drive folder exists in both cases; only its listing makes it visible to the loop.
    if (GetParam().with_ext)
        partitions_->set_partitions({{root, EXT4}});
    auto unit = hid_->attach("/dev/hidraw0");
    start_list();
    // Seven start-up reports: the link is open and the entry is being built.
    ASSERT_TRUE(eventually([&] { return unit->reports().size() >= 7; }));
    list_->close();

    EXPECT_TRUE(eventually([&] { return workers_->running() == 0; }));
    EXPECT_FALSE(unit->is_open());
    // Green would mean that the cut-short wait was taken for a finished copy.
    EXPECT_FALSE(sent(unit, COMMANDS::GREEN_LED_ON));
    EXPECT_TRUE(statuses().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(destination() + "/file0.bin")) << "no copy started";
}

INSTANTIATE_TEST_SUITE_P(Entries, CloseWhileBuildingTest,
                         ::testing::Values(BuildingCase{"device_in_its_wait", true},
                                           BuildingCase{"blinking_link", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceListTest, CloseWhileServingClosesTheEntry)
{
    const QString root = make_drive("unit");
    partitions_->set_partitions({{root, EXT4}});
    auto unit = hid_->attach("/dev/hidraw0");
    start_list();
    // The row's key is enough here, whatever its percentage, so close() may arrive before, during
    // or after the copy.
    ASSERT_TRUE(eventually([&] { return row_is(root); }));
    list_->close();
    // Read once and not polled: the list must be empty and the link closed by the time close()
    // returns. Only the worker threads are given time to finish.
    EXPECT_TRUE(statuses().isEmpty());
    EXPECT_FALSE(unit->is_open());
    EXPECT_TRUE(eventually([&] { return workers_->running() == 0; }));
}

}   // namespace
