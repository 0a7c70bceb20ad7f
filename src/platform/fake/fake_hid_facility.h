#pragma once

#include "platform/hid_facility.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A HID device that records every report it is sent and can be told to
// refuse opens, fail writes or closes, or vanish. Thread-safe.
class FakeHidDevice : public HidDevice {
public:
    enum class Failure { DeviceAccess, Runtime };

    explicit FakeHidDevice(std::string path, std::string usb_device = {});

    void open() override;
    void close() override;
    bool is_open() const override;
    std::string path() const override;
    std::string usb_device() const override;
    void write(const HidReport& report) override;

    // Every report written successfully, in order.
    std::vector<HidReport> reports() const;
    void clear_reports();
    int open_calls() const;

    void refuse_next_opens(int count);
    void fail_next_writes(int count, Failure kind);
    void fail_next_closes(int count, Failure kind);
    // The device is gone: opens and writes fail with DeviceAccessError.
    void unplug();
    // Called (outside the fake's lock) after each successful write.
    void set_on_write(std::function<void(const HidReport&)> on_write);

private:
    [[noreturn]] static void raise(Failure kind, const std::string& what);

    const std::string path_;
    const std::string usb_device_;
    mutable std::mutex mutex_;
    bool open_ = false;
    bool unplugged_ = false;
    int open_calls_ = 0;
    int refused_opens_ = 0;
    int failing_writes_ = 0;
    Failure write_failure_ = Failure::DeviceAccess;
    int failing_closes_ = 0;
    Failure close_failure_ = Failure::Runtime;
    std::vector<HidReport> reports_;
    std::function<void(const HidReport&)> on_write_;
};

// A HID facility over a set of fake devices. Thread-safe.
class FakeHidFacility : public HidFacility {
public:
    static constexpr std::uint16_t UNIT_VENDOR = 0x03EB;
    static constexpr std::uint16_t UNIT_PRODUCT = 0x2013;

    // Attaches a device (listed after those already attached).
    std::shared_ptr<FakeHidDevice> attach(const std::string& path,
                                          std::uint16_t vendor_id = UNIT_VENDOR,
                                          std::uint16_t product_id = UNIT_PRODUCT);
    // Attaches a unit's HID device that sits on `usb_device`.
    std::shared_ptr<FakeHidDevice> attach_on(const std::string& path,
                                             const std::string& usb_device);
    // Removes the device from the listing and unplugs it.
    void detach(const std::string& path);
    void fail_next_enumerations(int count);
    int enumerations() const;

    std::vector<HidDeviceHandle> enumerate(std::uint16_t vendor_id,
                                           std::uint16_t product_id) override;

private:
    void add(std::shared_ptr<FakeHidDevice> device, std::uint16_t vendor_id,
             std::uint16_t product_id);

    struct Entry {
        std::shared_ptr<FakeHidDevice> device;
        std::uint16_t vendor_id;
        std::uint16_t product_id;
    };

    mutable std::mutex mutex_;
    std::vector<Entry> devices_;
    int failing_enumerations_ = 0;
    int enumerations_ = 0;
};
