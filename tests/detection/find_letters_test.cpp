/*
 * Runs find_letters over fake partition listings and get_detected_devices over a fake set of HID
 * nodes. The listings share one parameterised test that compares the returned roots, order
 * included, while plain tests cover a listing that throws and the choice of nodes by vendor and
 * product id.
 */
#include "device_list/find_letters.h"
#include "platform/fake/fake_hid_facility.h"
#include "platform/fake/fake_partition_facility.h"

#include <gtest/gtest.h>

namespace {

struct LettersCase {
    const char* name;
    std::vector<Partition> listed;
    QStringList expected;
    friend void PrintTo(const LettersCase& c, std::ostream* out) { *out << c.name; }
};

class FindLettersTest : public ::testing::TestWithParam<LettersCase> {};

TEST_P(FindLettersTest, KeepsExactExtTypesInListingOrder)
{
    FakePartitionFacility partitions;
    partitions.set_partitions(GetParam().listed);
    EXPECT_EQ(find_letters(partitions), GetParam().expected);
}

const Partition EXT4_E{"E:\\", "EXT4"};
const Partition EXT3_F{"F:\\", "EXT3"};
const Partition NTFS_C{"C:\\", "NTFS"};

INSTANTIATE_TEST_SUITE_P(
    Listings, FindLettersTest,
    ::testing::Values(
        LettersCase{"nothing", {}, {}},
        LettersCase{"no_ext", {NTFS_C, {"G:\\", "vfat"}}, {}},
        LettersCase{"order_kept", {EXT3_F, NTFS_C, EXT4_E}, {"F:\\", "E:\\"}},
        LettersCase{"lower_case_not_recognised", {{"/media/a/", "ext4"}, {"/media/b/", "ext3"}}, {}},
        LettersCase{"mixed_case_not_recognised", {{"/media/a/", "Ext4"}, {"/media/b/", "EXT2"}}, {}},
        LettersCase{"linux_roots", {{"/media/u/unit/", "EXT4"}}, {"/media/u/unit/"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindLetters, ListingFailureReachesTheCaller)
{
    FakePartitionFacility partitions;
    // Just one listing is made to fail, so the second call works again and, with no partitions
    // set, returns an empty list.
    partitions.fail_next_listings(1);
    EXPECT_THROW(find_letters(partitions), std::runtime_error);
    EXPECT_TRUE(find_letters(partitions).isEmpty());
}

TEST(GetDetectedDevices, OnlyTheUnitsIdsInFacilityOrder)
{
    FakeHidFacility hid;
    hid.attach("/dev/hidraw0", 0x046D, 0xC077);
    auto first = hid.attach("/dev/hidraw1");
    // The vendor id matches but the product id does not, so this node must be left out: one
    // matching id is not enough.
    hid.attach("/dev/hidraw2", UNIT_VENDOR_ID, 0x2014);
    auto second = hid.attach("/dev/hidraw3");

    const auto found = get_detected_devices(hid);
    // An assertion that ends the test here keeps found[0] and found[1] from indexing past the end.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], first);
    EXPECT_EQ(found[1], second);
    EXPECT_EQ(get_detected_devices(hid, 0x046D, 0xC077).size(), 1u);
}

}   // namespace
