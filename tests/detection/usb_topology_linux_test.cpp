/*
 * Checks the path from sysfs to pairing: UsbTopology and RemovableBlockDevices read a fake device
 * tree through libudev, and the USB device paths they find are fed to pair. The fixture builds one
 * tree for all its tests, first to check the look-ups by themselves and then to check which
 * partition each HID node is paired with. Tests are skipped when the fake cannot be mounted at
 * /sys.
 */
#include "device_list/unit_pairing.h"
#include "fake_sysfs.h"
#include "platform/linux/removable_block_devices.h"
#include "platform/linux/usb_topology.h"

#include <gtest/gtest.h>

using namespace unit_pairing;

namespace {

const std::string PCI = "pci0000:00/0000:00:14.0";
const std::string BUS1 = PCI + "/usb1";
const std::string BUS2 = PCI + "/usb2";
// The directories between a USB interface and its block device. They are the same for each USB
// disk here, so the disks differ only by their place on the bus.
const std::string SCSI = "/host0/target0:0:0/0:0:0:0";

// One machine's USB tree:
// - 1-1: a unit as one composite USB device (HID hidraw0, disk sdc);
// - 1-2: another USB disk (sdb);
// - 1-3: a unit built as a hub: HID behind 1-3.1 (hidraw1), disk behind
//   1-3.2 (sdd);
// - 2-1: a unit with no drive of its own (hidraw2) and 2-2 a disk (sde)
//   beside it: they share only the root hub usb2;
// - hidraw3: a HID device not on USB (uhid); loop0: a disk not on USB.
class UsbTopologyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sysfs_.available())
            GTEST_SKIP() << FakeSysfs::unavailable_reason();
        // The root hubs are marked as USB devices like the rest, so 2-1 and 2-2 really do have a
        // USB device in common and the pairing has to rule it out as a root hub.
        sysfs_.mark_usb_device(BUS1);
        sysfs_.mark_usb_device(BUS2);
        add_usb_hid(BUS1 + "/1-1", "1-1:1.0", "0003:03EB:2013.0001", "hidraw0");
        add_usb_disk(BUS1 + "/1-1", "1-1:1.1", "sdc");
        add_usb_disk(BUS1 + "/1-2", "1-2:1.0", "sdb");
        // The hub needs a mark of its own: adding devices below it would create its directory but
        // no uevent file, and libudev would not take it for a device.
        sysfs_.mark_usb_device(BUS1 + "/1-3");
        add_usb_hid(BUS1 + "/1-3/1-3.1", "1-3.1:1.0", "0003:03EB:2013.0002", "hidraw1");
        add_usb_disk(BUS1 + "/1-3/1-3.2", "1-3.2:1.0", "sdd");
        add_usb_hid(BUS2 + "/2-1", "2-1:1.0", "0003:03EB:2013.0003", "hidraw2");
        add_usb_disk(BUS2 + "/2-2", "2-2:1.0", "sde");
        sysfs_.add_hidraw("hidraw3", "virtual/misc/uhid/0003:03EB:2013.0004");
        sysfs_.add_disk("loop0", "virtual");
        sysfs_.add_partition("loop0", "loop0p1");
    }

    void add_usb_hid(const std::string& usb, const std::string& interface,
                     const std::string& hid, const std::string& node)
    {
        sysfs_.mark_usb_device(usb);
        sysfs_.add_hidraw(node, usb + "/" + interface + "/" + hid);
    }

    void add_usb_disk(const std::string& usb, const std::string& interface,
                      const std::string& disk)
    {
        // For 1-1 the HID helper has already marked the same device. Marking it again rewrites the
        // same contents and keeps the existing subsystem link, so a composite device can be built
        // by calling both helpers.
        sysfs_.mark_usb_device(usb);
        sysfs_.add_disk(disk, usb + "/" + interface + SCSI);
        sysfs_.add_partition(disk, disk + "1");
    }

    // An ext4 partition as the partition facility lists it.
    Partition partition(const std::string& block) const
    {
        // The place is looked up in the fake tree and not written by hand, so a wrong look-up
        // shows up in the pairing tests too. The root is made from the block name, as in
        // "/media/u/sdc1/" for sdc1.
        const RemovableBlockDevices devices;
        return Partition{QString::fromStdString("/media/u/" + block + "/"), "EXT4",
                         devices.usb_device_of(QString::fromStdString(block))};
    }

    FakeSysfs sysfs_;
};

TEST_F(UsbTopologyTest, HidrawNodesAndDisksLeadToTheirUsbDevice)
{
    const UsbTopology topology;
    // A node leads to the nearest USB device above it: hidraw1 gives 1-3.1, not the hub 1-3 or the
    // root hub. A disk and its partition give the same device. Whatever is not on USB, does not
    // exist or is no plain name gives an empty string.
    const struct {
        std::string found;
        std::string expected;
    } cases[] = {
        {topology.of_hidraw("/dev/hidraw0"), sysfs_.device_path(BUS1 + "/1-1")},
        {topology.of_hidraw("/dev/hidraw1"), sysfs_.device_path(BUS1 + "/1-3/1-3.1")},
        {topology.of_block("sdc1"), sysfs_.device_path(BUS1 + "/1-1")},
        {topology.of_block("sdc"), sysfs_.device_path(BUS1 + "/1-1")},
        {topology.of_block("sdd1"), sysfs_.device_path(BUS1 + "/1-3/1-3.2")},
        {topology.of_hidraw("/dev/hidraw3"), ""},   // not on USB
        {topology.of_block("loop0p1"), ""},
        {topology.of_hidraw("/dev/hidraw9"), ""},   // no such node
        {topology.of_block(".."), ""},
        {topology.of_hidraw("/dev/"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.found, c.expected);
}

TEST(UsbTopology, EmptyDeviceTreeKnowsNothing)
{
    // The empty fake covers the real /sys, so a hidraw0 or sdb1 of the machine running the test
    // cannot be found by accident.
    FakeSysfs empty;
    if (!empty.available())
        GTEST_SKIP() << FakeSysfs::unavailable_reason();
    const UsbTopology topology;
    EXPECT_EQ(topology.of_hidraw("/dev/hidraw0"), "");
    EXPECT_EQ(topology.of_block("sdb1"), "");
}

struct TreeCase {
    const char* name;
    const char* hidraw;
    std::vector<std::string> listed;   // partitions, in listing order
    Rule rule;
    std::optional<std::string> paired;   // none: the unit blinks
    friend void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class UsbTreePairingTest : public UsbTopologyTest,
                           public ::testing::WithParamInterface<TreeCase> {};

TEST_P(UsbTreePairingTest, PairsByPlaceOnTheBus)
{
    const UsbTopology topology;
    std::vector<Partition> listed;
    for (const std::string& block : GetParam().listed)
        listed.push_back(partition(block));
    // For hidraw3, which is not on USB, this is an empty string, and pair then has to go by
    // listing order.
    const QString unit = QString::fromStdString(topology.of_hidraw(GetParam().hidraw));

    const Pairing pairing = pair(unit, listed);
    EXPECT_EQ(pairing.rule, GetParam().rule);
    ASSERT_EQ(pairing.drive.has_value(), GetParam().paired.has_value());
    if (pairing.drive) {
        EXPECT_EQ(pairing.drive->root, partition(*GetParam().paired).root);
    }
}

// For hidraw0 at 1-1, sdb1 at 1-2 shares only the root hub and sdc1 at 1-1 is on the same device,
// so sdc1 wins from second place. With sdb1 and loop0p1 listed, loop0p1 is taken because its place
// is unknown, while sdb1 is known to be elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Tree, UsbTreePairingTest,
    ::testing::Values(
        TreeCase{"composite_unit_other_disk_first", "/dev/hidraw0", {"sdb1", "sdc1"},
                 Rule::Topology, "sdc1"},
        TreeCase{"hub_unit_other_disks_first", "/dev/hidraw1", {"sdb1", "sdc1", "sdd1"},
                 Rule::Topology, "sdd1"},
        TreeCase{"only_another_disk", "/dev/hidraw0", {"sdb1"}, Rule::Topology, std::nullopt},
        TreeCase{"root_hub_only_common_ancestor", "/dev/hidraw2", {"sde1"}, Rule::Topology,
                 std::nullopt},
        TreeCase{"unknown_drive_may_be_the_units", "/dev/hidraw0", {"sdb1", "loop0p1"},
                 Rule::Listing, "loop0p1"},
        TreeCase{"unknown_unit_takes_the_first", "/dev/hidraw3", {"sdb1", "sdc1"},
                 Rule::Listing, "sdb1"}),
    [](const auto& info) { return std::string(info.param.name); });

}   // namespace
