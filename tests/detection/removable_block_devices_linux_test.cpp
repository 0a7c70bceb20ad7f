/*
 * Builds a small fake sysfs with an internal disk, a USB disk, a memory card and a loop disk, then
 * asks RemovableBlockDevices which block names count as removable. Without the private mount the
 * tests are skipped, because /sys would then show the machine's real disks.
 */
#include "fake_sysfs.h"
#include "platform/linux/removable_block_devices.h"

#include <gtest/gtest.h>

namespace {

class RemovableBlockDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sysfs_.available())
            GTEST_SKIP() << FakeSysfs::unavailable_reason();
        sysfs_.add_disk("sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", false);
        sysfs_.add_partition("sda", "sda2");
        const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-1";
        sysfs_.mark_usb_device(usb);
        // The removable flag is 0 here, so the USB device marked above this disk is what has to
        // make it count.
        sysfs_.add_disk("sdb", usb + "/1-1:1.0/host6/target6:0:0/6:0:0:0", false);
        sysfs_.add_partition("sdb", "sdb1");
        // There is no USB device above this disk, so its removable flag alone decides.
        sysfs_.add_disk("mmcblk0", "platform/mmc0/mmc0:0001", true);
        sysfs_.add_partition("mmcblk0", "mmcblk0p1");
        sysfs_.add_disk("loop0", "virtual", false);
    }

    FakeSysfs sysfs_;
};

TEST_F(RemovableBlockDevicesTest, ClassifiesDisksAndTheirPartitions)
{
    const RemovableBlockDevices devices;
    const struct {
        const char* name;
        bool removable;
    } cases[] = {
        {"sda", false},     {"sda2", false},      // the machine's own disk
        {"sdb", true},      {"sdb1", true},       // USB disk with removable=0
        {"mmcblk0", true},  {"mmcblk0p1", true},  // removable flag set
        {"loop0", false},                         // not admitted
        {"nvme9n1", false}, {"", false},          // unknown names
        {"../sda", false},  {"sdb1/..", false},   // no path tricks
    };
    for (const auto& c : cases)
        EXPECT_EQ(devices.is_removable(c.name), c.removable) << c.name;
}

TEST_F(RemovableBlockDevicesTest, AdmittedNamesCountAsRemovable)
{
    // The tree is the same as before; admitting loop0 changes the answer for loop0 and leaves the
    // internal disk's partition refused.
    const RemovableBlockDevices devices({"loop0"});
    EXPECT_TRUE(devices.is_removable("loop0"));
    EXPECT_FALSE(devices.is_removable("sda2"));
}

TEST(RemovableBlockDevices, EmptyDeviceTreeAdmitsNothing)
{
    FakeSysfs empty;
    if (!empty.available())
        GTEST_SKIP() << FakeSysfs::unavailable_reason();
    const RemovableBlockDevices devices;
    EXPECT_FALSE(devices.is_removable("sdb1"));
}

}   // namespace
