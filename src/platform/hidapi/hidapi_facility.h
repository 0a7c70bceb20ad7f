#pragma once

#include "platform/hid_facility.h"

// The HID facility over hidapi. Construct it once, on the main thread,
// before any worker starts: the constructor initialises hidapi.
class HidapiFacility : public HidFacility {
public:
    // Throws HidRuntimeError when hidapi cannot be initialised.
    HidapiFacility();

    HidapiFacility(const HidapiFacility&) = delete;
    HidapiFacility& operator=(const HidapiFacility&) = delete;

    // Devices with the given IDs, in hidapi's order; empty when none is
    // attached (or the listing itself fails).
    std::vector<HidDeviceHandle> enumerate(std::uint16_t vendor_id,
                                           std::uint16_t product_id) override;
};
