#pragma once

#include "platform/hid_facility.h"
#include "platform/timing.h"
#include "platform/worker_threads.h"

#include <memory>
#include <mutex>

// The HID link to one unit: opens it, runs the LED start-up sequence,
// lights red or green, and can blink red on a worker thread.
class HID_DeviceInterface : public std::enable_shared_from_this<HID_DeviceInterface> {
public:
    // Opens the device (a second time after a refused first open) and sends
    // the start-up reports. Throws DeviceAccessError.
    static std::shared_ptr<HID_DeviceInterface> open(HidDeviceHandle device, const Timing& timing,
                                                     WorkerThreads& workers);
    ~HID_DeviceInterface();

    void green_led();
    void red_led();
    void leds_off();
    void start_blinking();
    void close();
    bool is_opened() const;
    bool is_equal(const HidDeviceHandle& other) const;

private:
    // (the implementer completes the private part)
};
