#pragma once

#include "device/copy_state.h"
#include "platform/timing.h"
#include "platform/worker_threads.h"

#include <QString>

#include <atomic>
#include <memory>

class Downloader;
class HID_DeviceInterface;

// One attached unit with a usable drive while it is served: red while its
// drive is copied, green and link closed once the copy state reaches 100.
class Device {
public:
    // Lights red, waits `timing.copy_wait`, then starts the copy. Runs on the
    // detection thread. A device-access error closes the link and is thrown.
    Device(std::shared_ptr<HID_DeviceInterface> hid_device, QString letter, const Timing& timing,
           WorkerThreads& workers);
    ~Device();

    CopyState get_state();
    void close();
    bool is_equal(const HidDeviceHandle& other) const;
    bool is_download_ended() const;
    bool is_closed() const;

private:
    // (the implementer completes the private part)
};
