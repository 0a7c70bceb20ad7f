#include "platform/hidapi/hidapi_facility.h"

#include <hidapi.h>

#include <QString>

#include <mutex>

namespace {

// hidapi keeps one global error text that hid_init, hid_enumerate and
// hid_open_path all write; this lock serialises them with its reading.
std::mutex& hidapi_global_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string error_text(const wchar_t* text)
{
    // hidapi may give no text, and a null pointer must not reach the conversion.
    if (!text)
        return "unknown error";
    return QString::fromWCharArray(text).toStdString();
}

// One hidraw interface found by the enumeration. Only the facility creates
// it, so only enumerated paths are ever opened (hidapi may crash on others).
class HidapiDevice : public HidDevice {
public:
    HidapiDevice(std::string path, std::string usb_device)
        : path_(std::move(path)), usb_device_(std::move(usb_device))
    {
    }
    // Inside a destructor the call resolves to this class's own `close`, which returns at once if
    // nothing is open.
    ~HidapiDevice() override { close(); }

    void open() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Opening twice keeps the first handle; a second one would overwrite it and leak it.
        if (handle_)
            return;
        // Held until the exception's message is built, so the text read belongs to this open and
        // not to another thread's call.
        std::lock_guard<std::mutex> global(hidapi_global_mutex());
        handle_ = hid_open_path(path_.c_str());
        if (!handle_)
            throw DeviceAccessError("Cannot open HID device " + path_ + ": " +
                                    error_text(hid_error(nullptr)) +
                                    " (a permission problem if the unit is attached: install "
                                    "the udev rule 70-velm-tarrow.rules)");
    }

    void close() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!handle_)
            return;
        hid_close(handle_);
        // A null handle marks the device closed: a later `close` does nothing and a later `write`
        // throws.
        handle_ = nullptr;
    }

    bool is_open() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return handle_ != nullptr;
    }

    std::string path() const override { return path_; }
    std::string usb_device() const override { return usb_device_; }

    void write(const HidReport& report) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!handle_)
            throw DeviceAccessError("Cannot send a report to HID device " + path_ + ": not open");
        const int sent = hid_write(handle_, report.data(), report.size());
        // Covers both a failure (-1) and a short write. The cast keeps the comparison signed; as
        // an unsigned size, -1 would pass for a huge count.
        if (sent < static_cast<int>(report.size()))
            throw DeviceAccessError("Cannot send a report to HID device " + path_ + ": " +
                                    error_text(hid_error(handle_)));
    }

private:
    const std::string path_;
    const std::string usb_device_;
    mutable std::mutex mutex_;
    hid_device* handle_ = nullptr;   // guarded by mutex_
};

}  // namespace

// hidapi starts at the first listing, not here: a system whose HID library
// cannot be used (Wine's lacks functions hidapi needs) fails each listing,
// told as any listing failure is, while the window, the tray and the rest
// of the program run.
HidapiFacility::HidapiFacility(UsbDeviceOf usb_device_of) : usb_device_of_(std::move(usb_device_of))
{
}

std::vector<HidDeviceHandle> HidapiFacility::enumerate(std::uint16_t vendor_id,
                                                       std::uint16_t product_id)
{
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> global(hidapi_global_mutex());
        if (hid_init() != 0)   // returns at once after its first success
            throw HidRuntimeError("Cannot initialise hidapi: " + error_text(hid_error(nullptr)));
        hid_device_info* list = hid_enumerate(vendor_id, product_id);
        for (const hid_device_info* info = list; info; info = info->next)
            if (info->path && *info->path)
                paths.emplace_back(info->path);
        hid_free_enumeration(list);
    }
    std::vector<HidDeviceHandle> found;
    for (const std::string& path : paths)
        found.push_back(std::make_shared<HidapiDevice>(
            path, usb_device_of_ ? usb_device_of_(path) : std::string()));
    return found;
}
