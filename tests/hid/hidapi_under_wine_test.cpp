// hidapi over a HID library that cannot be used: Wine's hid.dll lacks
// functions hidapi needs. The program must still start (its window and
// tray run), and each look for a unit must fail with the reason.
#include "platform/hidapi/hidapi_facility.h"
#include "support/under_wine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

TEST(HidapiUnderWine, TheFacilityIsMadeAndEachListingSaysWhyItFails)
{
    if (!under_wine())
        GTEST_SKIP() << "Windows' own hid.dll starts hidapi";
    std::unique_ptr<HidapiFacility> facility;
    ASSERT_NO_THROW(facility = std::make_unique<HidapiFacility>());
    for (int listing = 0; listing < 2; ++listing) {
        try {
            facility->enumerate(0x03EB, 0x2013);
            ADD_FAILURE() << "a listing succeeded";
        } catch (const HidRuntimeError& error) {
            EXPECT_NE(std::string(error.what()).find("Cannot initialise hidapi"), std::string::npos) << error.what();
        }
    }
}
