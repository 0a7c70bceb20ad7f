#include "platform/hidapi/hidapi_facility.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// No unit is attached on the build machines: what can be checked is that
// listing works and is safe without one.
constexpr std::uint16_t ABSENT_VENDOR = 0xFFFE;
constexpr std::uint16_t ABSENT_PRODUCT = 0xFFFE;

TEST(HidapiFacilityTest, MissingDeviceListsNothing)
{
    HidapiFacility facility;
    EXPECT_TRUE(facility.enumerate(ABSENT_VENDOR, ABSENT_PRODUCT).empty());
}

TEST(HidapiFacilityTest, ConcurrentListingsAreSafe)
{
    HidapiFacility facility;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 20; ++n)
                EXPECT_TRUE(facility.enumerate(ABSENT_VENDOR, ABSENT_PRODUCT).empty());
        });
    for (std::thread& t : threads)
        t.join();
}

TEST(HidapiFacilityTest, ListedDevicesStartClosedAndRefuseReports)
{
    HidapiFacility facility;
    const auto devices = facility.enumerate(0, 0);   // every HID device, if any
    if (devices.empty())
        GTEST_SKIP() << "no HID device on this machine";
    for (const HidDeviceHandle& device : devices) {
        EXPECT_FALSE(device->is_open());
        EXPECT_FALSE(device->path().empty());
        EXPECT_THROW(device->write(HidReport{}), DeviceAccessError);
        EXPECT_NO_THROW(device->close());
    }
}

}  // namespace
