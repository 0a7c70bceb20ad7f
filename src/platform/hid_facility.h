#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The unit could not be opened or a report could not be sent. Deliberately
// not a std::runtime_error: handlers of general run-time errors must never
// swallow it, and the other way round.
class DeviceAccessError : public std::exception {
public:
    explicit DeviceAccessError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A general run-time failure of the HID facility (anything that is not a
// device-access error), for example an internal error while closing.
class HidRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One output report: byte 0 is the report ID.
using HidReport = std::array<std::uint8_t, 9>;

// One attached HID device as the facility lists it. It is opened, written
// and closed only by the HID link that owns it; the link serialises calls.
class HidDevice {
public:
    virtual ~HidDevice() = default;

    // Throws DeviceAccessError when the device cannot be opened.
    virtual void open() = 0;
    // Closing a closed device does nothing. May throw HidRuntimeError.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    // Stable identity of the device's interface (e.g. /dev/hidraw3).
    virtual std::string path() const = 0;
    // Where the device sits on the bus: the path of the USB device it
    // belongs to (on Linux its sysfs directory). Empty when unknown, and
    // always empty on platforms that do not tell.
    virtual std::string usb_device() const { return {}; }
    // Sends the whole report. Throws DeviceAccessError when it cannot be
    // sent (also when the device is closed); may throw HidRuntimeError.
    virtual void write(const HidReport& report) = 0;
};

using HidDeviceHandle = std::shared_ptr<HidDevice>;

// Lists attached HID devices. Implementations are safe to call from any
// thread.
class HidFacility {
public:
    virtual ~HidFacility() = default;

    // Devices with the given IDs, in the facility's order. May throw
    // DeviceAccessError or HidRuntimeError when listing fails.
    virtual std::vector<HidDeviceHandle> enumerate(std::uint16_t vendor_id,
                                                   std::uint16_t product_id) = 0;
};
