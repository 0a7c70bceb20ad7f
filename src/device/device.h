#pragma once

#include "device/copy_state.h"
#include "platform/hid_facility.h"
#include "platform/partition_facility.h"
#include "platform/stop_signal.h"
#include "platform/timing.h"
#include "platform/worker_threads.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class Downloader;
class ReplicaService;
class HID_DeviceInterface;

// One attached unit with a usable drive while it is served: red while its
// drive is copied, green and link closed once the copy state reaches 100.
class Device {
public:
    // Lights red, waits `timing.copy_wait`, then starts the copy. Runs on the
    // detection thread. A device-access error closes the link and is thrown.
    // When `cancel` is raised before or during the wait, returns at once
    // without starting a copy (the owner then closes the device).
    // `verify_copies`: read each copy back before it is named. `view`: what
    // the mount shows of the drive (a view that may miss files is copied
    // but never reported as complete).
    Device(std::shared_ptr<HID_DeviceInterface> hid_device, QString letter, const Timing& timing,
           WorkerThreads& workers, const StopSignal& cancel, bool verify_copies = true,
           DriveView view = DriveView::whole, std::shared_ptr<ReplicaService> replicas = {});
    // Closes as close() does, quietly.
    ~Device();

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    CopyState get_state();
    void close();
    bool is_equal(const HidDeviceHandle& other) const;
    bool is_download_ended() const;
    bool is_closed() const;
    // The copy, to wait for its end after close(); null if never started.
    std::weak_ptr<Downloader> copy() const { return downloader_; }

private:
    friend class DeviceTestAccess;   // lets tests see the copy engine

    void end_downloading();

    const std::shared_ptr<HID_DeviceInterface> hid_device_;
    const QString letter_;
    std::shared_ptr<Downloader> downloader_;   // set in construction only; null if never started
    std::atomic<bool> download_ended_{false};
    std::mutex end_mutex_;                      // the end is signalled once
};
