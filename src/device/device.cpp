#include "device/device.h"

#include "device/downloader.h"
#include "device/insertion_settings.h"
#include "device/hid_device/hid_device_interface.h"
#include "platform/file_system.h"

#include <stdexcept>

Device::Device(std::shared_ptr<HID_DeviceInterface> hid_device, QString letter,
               const Timing& timing, WorkerThreads& workers, const StopSignal& cancel,
               bool verify_copies, DriveView view, std::shared_ptr<ReplicaService> replicas)
    : hid_device_(std::move(hid_device)), letter_(std::move(letter))
{
    if (!hid_device_)
        throw std::invalid_argument("Device needs a HID link");
    // The drive root as it is now, when its unit was found: the copy checks
    // that it still copies this file system.
    const std::optional<FolderIdentity> source_identity = folder_identity(path_from_text(letter_));
    try {
        hid_device_->red_led();
    } catch (...) {
        try {
            hid_device_->close();
        } catch (...) {
            // The first failure is the one the caller needs.
        }
        throw;
    }
    // Red for a while before the copy; a cancellation meanwhile (the device
    // table closed at exit) ends the wait and no copy starts.
    if (cancel.wait_for(timing.copy_wait))
        return;
    CopyOptions options;
    options.copier.read_back = verify_copies;
    options.drive_view = view;
    // The insertion's settings, once, after the wait: a replica added
    // meanwhile counts.
    options.settings = InsertionSettings::read(replicas.get());
    downloader_ = Downloader::start(letter_, workers, source_identity, options);
}

Device::~Device()
{
    try {
        close();
    } catch (...) {
        // Dropping a device must not throw; the link is closed either way.
    }
}

CopyState Device::get_state()
{
    const CopyState state = downloader_ ? downloader_->get_state() : CopyState{};
    if (state.percent >= 100)
        end_downloading();
    return state;
}

// Green, then the link closed; only once. A general run-time failure of the
// facility still ends it; a device-access error leaves it for the next query.
void Device::end_downloading()
{
    std::lock_guard<std::mutex> lock(end_mutex_);
    if (download_ended_)
        return;
    try {
        hid_device_->green_led();
        hid_device_->close();
    } catch (const HidRuntimeError&) {
        // The link is left alone until close().
    }
    download_ended_ = true;
}

void Device::close()
{
    if (!download_ended_ && downloader_)
        downloader_->stop();
    hid_device_->close();
}

bool Device::is_equal(const HidDeviceHandle& other) const
{
    return hid_device_->is_equal(other);
}

bool Device::is_download_ended() const
{
    return download_ended_;
}

bool Device::is_closed() const
{
    return !hid_device_->is_opened();
}
