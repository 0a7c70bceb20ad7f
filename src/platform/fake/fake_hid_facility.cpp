/*
 * Simulates HID devices and their enumeration in memory, with failures scheduled in advance.
 * Devices are attached under a path with vendor and product ids, and enumerate hands out shared
 * pointers to those same objects, so a test can script failures and read recorded reports while
 * other code uses the device. A scheduled failure uses up one count per failing call; unplugging
 * lasts. Facility and devices have a mutex each, and detach takes the facility's first, then the
 * device's.
 */
#include "platform/fake/fake_hid_facility.h"

#include <algorithm>

FakeHidDevice::FakeHidDevice(std::string path, std::string usb_device)
    : path_(std::move(path)), usb_device_(std::move(usb_device))
{
}

// Always throws, so callers need no return after it; a lock they hold is released as the exception
// unwinds.
void FakeHidDevice::raise(Failure kind, const std::string& what)
{
    if (kind == Failure::DeviceAccess)
        throw DeviceAccessError(what);
    throw HidRuntimeError(what);
}

void FakeHidDevice::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the checks, so failed attempts show up in open_calls() too.
    ++open_calls_;
    if (unplugged_)
        throw DeviceAccessError("open failed: " + path_ + " is gone");
    // With a count of 2, the next two opens throw and the third succeeds.
    if (refused_opens_ > 0) {
        --refused_opens_;
        throw DeviceAccessError("open failed: " + path_ + " refused");
    }
    open_ = true;
}

void FakeHidDevice::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before a scheduled failure is raised, so a close that throws still leaves the device
    // closed.
    open_ = false;
    if (failing_closes_ > 0) {
        --failing_closes_;
        raise(close_failure_, "close failed: " + path_);
    }
}

bool FakeHidDevice::is_open() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

std::string FakeHidDevice::path() const
{
    return path_;
}

std::string FakeHidDevice::usb_device() const
{
    return usb_device_;
}

void FakeHidDevice::write(const HidReport& report)
{
    std::function<void(const HidReport&)> on_write;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Throws before the failure counter is touched, so writes to a closed or unplugged device
        // use up no scheduled failure.
        if (unplugged_ || !open_)
            throw DeviceAccessError("write failed: " + path_ + " is not open");
        if (failing_writes_ > 0) {
            --failing_writes_;
            raise(write_failure_, "write failed: " + path_);
        }
        reports_.push_back(report);
        // Copied so that it runs after the lock is released: the callback can then call reports()
        // or unplug() on this device without deadlocking.
        on_write = on_write_;
    }
    if (on_write)
        on_write(report);
}

std::vector<HidReport> FakeHidDevice::reports() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
}

void FakeHidDevice::clear_reports()
{
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.clear();
}

int FakeHidDevice::open_calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_calls_;
}

void FakeHidDevice::refuse_next_opens(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    refused_opens_ = count;
}

void FakeHidDevice::fail_next_writes(int count, Failure kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failing_writes_ = count;
    write_failure_ = kind;
}

void FakeHidDevice::fail_next_closes(int count, Failure kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failing_closes_ = count;
    close_failure_ = kind;
}

void FakeHidDevice::unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves open_ as it was, so is_open() can still return true although writes now throw.
    unplugged_ = true;
}

void FakeHidDevice::set_on_write(std::function<void(const HidReport&)> on_write)
{
    std::lock_guard<std::mutex> lock(mutex_);
    on_write_ = std::move(on_write);
}

std::shared_ptr<FakeHidDevice> FakeHidFacility::attach(const std::string& path,
                                                       std::uint16_t vendor_id,
                                                       std::uint16_t product_id)
{
    auto device = std::make_shared<FakeHidDevice>(path);
    add(device, vendor_id, product_id);
    return device;
}

std::shared_ptr<FakeHidDevice> FakeHidFacility::attach_on(const std::string& path,
                                                          const std::string& usb_device)
{
    auto device = std::make_shared<FakeHidDevice>(path, usb_device);
    add(device, UNIT_VENDOR, UNIT_PRODUCT);
    return device;
}

void FakeHidFacility::add(std::shared_ptr<FakeHidDevice> device, std::uint16_t vendor_id,
                          std::uint16_t product_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(Entry{std::move(device), vendor_id, product_id});
}

void FakeHidFacility::detach(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The predicate also unplugs each match, because handles from an earlier enumerate outlive the
    // entry and their next open or write must fail.
    auto gone = std::remove_if(devices_.begin(), devices_.end(), [&](const Entry& e) {
        if (e.device->path() != path)
            return false;
        e.device->unplug();
        return true;
    });
    devices_.erase(gone, devices_.end());
}

void FakeHidFacility::fail_next_enumerations(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failing_enumerations_ = count;
}

int FakeHidFacility::enumerations() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return enumerations_;
}

std::vector<HidDeviceHandle> FakeHidFacility::enumerate(std::uint16_t vendor_id,
                                                        std::uint16_t product_id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Failed enumerations count as well.
    ++enumerations_;
    if (failing_enumerations_ > 0) {
        --failing_enumerations_;
        throw HidRuntimeError("HID enumeration failed");
    }
    // Matches come in order of attachment; no match gives an empty list, not an exception.
    std::vector<HidDeviceHandle> found;
    for (const Entry& e : devices_)
        if (e.vendor_id == vendor_id && e.product_id == product_id)
            found.push_back(e.device);
    return found;
}
