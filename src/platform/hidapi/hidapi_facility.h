#pragma once

#include "platform/hid_facility.h"

#include <functional>
#include <string>

// The HID facility over hidapi. Construct it once, on the main thread,
// before any worker starts: the constructor initialises hidapi.
class HidapiFacility : public HidFacility {
public:
    // Tells the USB device (HidDevice::usb_device) of an enumerated path.
    using UsbDeviceOf = std::function<std::string(const std::string& path)>;

    // hidapi is started by the first listing, so making one never fails.
    // Without `usb_device_of` no device tells where it sits on the bus.
    explicit HidapiFacility(UsbDeviceOf usb_device_of = nullptr);

    HidapiFacility(const HidapiFacility&) = delete;
    HidapiFacility& operator=(const HidapiFacility&) = delete;

    // Devices with the given IDs, in hidapi's order; empty when none is
    // attached (or the listing itself fails). Throws HidRuntimeError when
    // hidapi cannot be started.
    std::vector<HidDeviceHandle> enumerate(std::uint16_t vendor_id,
                                           std::uint16_t product_id) override;

private:
    const UsbDeviceOf usb_device_of_;
};
