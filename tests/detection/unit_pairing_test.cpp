/*
 * Checks the rules that tie a HID unit to its drive, using only USB device paths as text and a
 * fake HID facility, so no real devices are needed. closeness compares two paths, pair picks a
 * drive with it or falls back to listing order, and is_removed, find_unit and late_drive then work
 * on the entry that came of the pairing. The same few partitions and entries are reused across the
 * tables, so changing one of them shifts the meaning of many cases.
 */
#include "device_list/unit_pairing.h"
#include "platform/fake/fake_hid_facility.h"

#include <gtest/gtest.h>

using namespace unit_pairing;

namespace {

// sysfs-like USB device paths: bus 1 (root hub usb1) with ports 1 and 2; a
// hub on port 3 with the unit's HID (3.1) and storage (3.2) behind it.
const QString BUS = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
const QString COMPOSITE = BUS + "/1-1";
const QString OTHER_DISK = BUS + "/1-2";
const QString HUB = BUS + "/1-3";
const QString HUB_HID = HUB + "/1-3.1";
const QString HUB_STORAGE = HUB + "/1-3.2";
// This path shares the PCI controller directory with BUS but no USB device, so common leading
// directories alone must not count as closeness.
const QString OTHER_BUS_DISK = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1";

struct ClosenessCase {
    const char* name;
    QString unit;
    QString drive;
    bool own;
    friend void PrintTo(const ClosenessCase& c, std::ostream* out) { *out << c.name; }
};

class ClosenessTest : public ::testing::TestWithParam<ClosenessCase> {};

TEST_P(ClosenessTest, TellsTheUnitsOwnDrive)
{
    // Only the sign is checked: above zero means the drive is the unit's own. The size of the
    // value matters when two drives compete, which DeeperSharedDeviceIsCloser covers.
    EXPECT_EQ(closeness(GetParam().unit, GetParam().drive) > 0, GetParam().own);
}

// What counts is a shared USB device below the root hub. HUB_HID (1-3.1) and HUB_STORAGE (1-3.2)
// share 1-3 and match, while 1-1 and 1-2 share only usb1 and do not. Paths are compared by whole
// directory names: "1-1" is a text prefix of "1-10", yet they are two different ports.
INSTANTIATE_TEST_SUITE_P(
    Places, ClosenessTest,
    ::testing::Values(
        ClosenessCase{"same_composite_device", COMPOSITE, COMPOSITE, true},
        ClosenessCase{"unit_above_the_drive", HUB, HUB_STORAGE, true},
        ClosenessCase{"siblings_behind_the_units_hub", HUB_HID, HUB_STORAGE, true},
        ClosenessCase{"drive_on_the_units_hub_itself", HUB_HID, HUB, true},
        ClosenessCase{"only_the_root_hub_shared", COMPOSITE, OTHER_DISK, false},
        ClosenessCase{"another_bus", COMPOSITE, OTHER_BUS_DISK, false},
        ClosenessCase{"drive_above_at_the_root_hub", COMPOSITE, BUS, false},
        ClosenessCase{"port_name_prefix_is_not_a_parent", COMPOSITE, BUS + "/1-10", false},
        ClosenessCase{"unknown_drive", COMPOSITE, "", false},
        ClosenessCase{"unknown_unit", "", COMPOSITE, false},
        ClosenessCase{"trailing_slash_ignored", COMPOSITE + "/", COMPOSITE, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Closeness, DeeperSharedDeviceIsCloser)
{
    // A unit built as a hub behind a desk hub: its own drive shares more.
    const QString desk_hub = BUS + "/1-4";
    const QString unit_hub = desk_hub + "/1-4.1";
    // The first pair shares both 1-4 and 1-4.1, the second only 1-4. Both are above zero, so the
    // deeper match has to win or the unit could be given a disk plugged into the desk hub.
    EXPECT_GT(closeness(unit_hub + "/1-4.1.1", unit_hub + "/1-4.1.2"),
              closeness(unit_hub + "/1-4.1.1", desk_hub + "/1-4.2"));
}

const Partition OTHER{"/media/u/backup/", "EXT4", OTHER_DISK};
const Partition OWN{"/media/u/unit/", "EXT4", COMPOSITE};
const Partition HUB_OWN{"/media/u/hub-unit/", "EXT3", HUB_STORAGE};
// The empty device path stands for a drive whose place on the bus is not known, which is not the
// same as a drive known to be elsewhere.
const Partition UNKNOWN{"/media/u/loop/", "EXT4", ""};

struct PairingCase {
    const char* name;
    QString unit;
    std::vector<Partition> listed;
    Rule rule;
    std::optional<QString> root;   // none: the unit blinks
    friend void PrintTo(const PairingCase& c, std::ostream* out) { *out << c.name; }
};

class PairingTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(PairingTest, PairsTheUnitWithItsOwnDrive)
{
    const Pairing pairing = pair(GetParam().unit, GetParam().listed);
    EXPECT_EQ(pairing.rule, GetParam().rule);
    // Stops the test when only one side has a value, so the dereference of the expected root below
    // is reached only when it exists.
    ASSERT_EQ(pairing.drive.has_value(), GetParam().root.has_value());
    if (pairing.drive) {
        EXPECT_EQ(pairing.drive->root, *GetParam().root);
    }
}

// With a known unit, a drive on its own device wins wherever it stands in the list. If there is
// none, a drive of unknown place may still be the unit's, so {OTHER, UNKNOWN} gives UNKNOWN under
// Rule::Listing and passes over OTHER, which is known to sit on port 2. With an unknown unit
// nothing can be compared and the first listed drive is taken. No drive under either rule means an
// empty result.
INSTANTIATE_TEST_SUITE_P(
    Listings, PairingTest,
    ::testing::Values(
        PairingCase{"own_drive_after_another_disk", COMPOSITE, {OTHER, OWN}, Rule::Topology,
                    OWN.root},
        PairingCase{"hub_unit_after_another_disk", HUB_HID, {OTHER, OWN, HUB_OWN},
                    Rule::Topology, HUB_OWN.root},
        PairingCase{"only_another_disk", COMPOSITE, {OTHER}, Rule::Topology, std::nullopt},
        PairingCase{"nothing_listed", COMPOSITE, {}, Rule::Topology, std::nullopt},
        PairingCase{"own_drive_before_unknown", COMPOSITE, {UNKNOWN, OWN}, Rule::Topology,
                    OWN.root},
        PairingCase{"unknown_drive_may_be_its_own", COMPOSITE, {OTHER, UNKNOWN},
                    Rule::Listing, UNKNOWN.root},
        PairingCase{"unknown_unit_takes_the_first", "", {OTHER, OWN}, Rule::Listing,
                    OTHER.root},
        PairingCase{"unknown_unit_nothing_listed", "", {}, Rule::Listing, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Removal is tested for what the entry was made of.
struct RemovalCase {
    const char* name;
    PairedUnit unit;
    bool unit_listed;   // the unit's HID interface (on COMPOSITE) is listed
    std::vector<Partition> listed;
    bool removed;
    friend void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }
};

class RemovalTest : public ::testing::TestWithParam<RemovalCase> {};

TEST_P(RemovalTest, GoneOnlyWhenWhatTheEntryWasMadeOfIsGone)
{
    FakeHidFacility hid;
    if (GetParam().unit_listed)
        hid.attach_on("/dev/hidraw1", COMPOSITE.toStdString());
    const auto units = hid.enumerate(FakeHidFacility::UNIT_VENDOR, FakeHidFacility::UNIT_PRODUCT);
    EXPECT_EQ(is_removed(GetParam().unit, units, GetParam().listed), GetParam().removed);
}

// The three entries differ in the place of the unit, the rule that made the pairing and, last,
// whether a drive was found. BY_LISTING has no place, so it can never be matched to a particular
// USB device.
const PairedUnit SERVED{COMPOSITE, Rule::Topology, true};
const PairedUnit BLINKING{COMPOSITE, Rule::Topology, false};
const PairedUnit BY_LISTING{"", Rule::Listing, true};

// An entry made by topology is held only by its own unit or its own drive, so OTHER and UNKNOWN do
// not keep it. An entry made by listing cannot tell which unit or drive was its own, so any listed
// unit or ext partition keeps it until both lists are empty.
INSTANTIATE_TEST_SUITE_P(
    Entries, RemovalTest,
    ::testing::Values(
        RemovalCase{"served_all_gone", SERVED, false, {}, true},
        RemovalCase{"served_other_disk_stays", SERVED, false, {OTHER}, true},
        RemovalCase{"served_unknown_disk_stays", SERVED, false, {UNKNOWN}, true},
        RemovalCase{"served_drive_still_listed", SERVED, false, {OWN}, false},
        RemovalCase{"served_unit_still_listed", SERVED, true, {}, false},
        RemovalCase{"blinking_unit_gone", BLINKING, false, {OTHER}, true},
        RemovalCase{"blinking_unit_listed", BLINKING, true, {OTHER}, false},
        RemovalCase{"listing_rule_all_gone", BY_LISTING, false, {}, true},
        RemovalCase{"listing_rule_any_ext_holds", BY_LISTING, false, {OTHER}, false},
        RemovalCase{"listing_rule_any_unit_holds", BY_LISTING, true, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindUnit, SameUsbDeviceUnderTheTopologyRuleOnly)
{
    FakeHidFacility hid;
    // A second unit is listed ahead of the wanted one, so returning simply the first unit would
    // fail.
    hid.attach_on("/dev/hidraw1", OTHER_DISK.toStdString());
    auto unit = hid.attach_on("/dev/hidraw2", COMPOSITE.toStdString());
    const auto units = hid.enumerate(FakeHidFacility::UNIT_VENDOR, FakeHidFacility::UNIT_PRODUCT);
    EXPECT_EQ(find_unit(BLINKING, units), unit);
    EXPECT_EQ(find_unit(BY_LISTING, units), nullptr);
}

struct LateCase {
    const char* name;
    PairedUnit unit;
    std::vector<Partition> listed;
    std::optional<QString> root;
    friend void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }
};

class LateDriveTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateDriveTest, OnlyABlinkingUnitOfKnownPlaceGetsItsLateDrive)
{
    const std::optional<Partition> drive = late_drive(GetParam().unit, GetParam().listed);
    ASSERT_EQ(drive.has_value(), GetParam().root.has_value());
    if (drive) {
        EXPECT_EQ(drive->root, *GetParam().root);
    }
}

// A late drive needs proof by place: UNKNOWN is refused here although pair would accept it by
// listing. An entry that already has a drive gets no second one, and one without a known place
// gets none at all.
INSTANTIATE_TEST_SUITE_P(
    Entries, LateDriveTest,
    ::testing::Values(LateCase{"blinking_own_drive_appears", BLINKING, {OTHER, OWN}, OWN.root},
                      LateCase{"blinking_other_disk_only", BLINKING, {OTHER}, std::nullopt},
                      LateCase{"blinking_unknown_disk", BLINKING, {UNKNOWN}, std::nullopt},
                      LateCase{"served_already", SERVED, {OWN}, std::nullopt},
                      LateCase{"listing_rule", PairedUnit{"", Rule::Listing, false}, {OWN},
                               std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}   // namespace
