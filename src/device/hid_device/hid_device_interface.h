#pragma once

#include "platform/hid_facility.h"
#include "platform/stop_signal.h"
#include "platform/timing.h"
#include "platform/worker_threads.h"

#include <atomic>
#include <memory>
#include <mutex>

// The HID link to one unit: opens it, runs the LED start-up sequence,
// lights red or green, and can blink red on a worker thread. It borrows the
// program's WorkerThreads (which outlives it); the blink thread keeps the
// link alive until it ends.
class HID_DeviceInterface : public std::enable_shared_from_this<HID_DeviceInterface> {
public:
    // Opens the device (a second time after a refused first open) and sends
    // the start-up reports. Throws DeviceAccessError.
    static std::shared_ptr<HID_DeviceInterface> open(HidDeviceHandle device, const Timing& timing,
                                                     WorkerThreads& workers);
    ~HID_DeviceInterface();

    HID_DeviceInterface(const HID_DeviceInterface&) = delete;
    HID_DeviceInterface& operator=(const HID_DeviceInterface&) = delete;

    void green_led();
    void red_led();
    void leds_off();
    void start_blinking();
    void close();
    bool is_opened() const;
    bool is_equal(const HidDeviceHandle& other) const;

private:
    HID_DeviceInterface(HidDeviceHandle device, const Timing& timing, WorkerThreads& workers);

    void open_device();
    void close_quietly() noexcept;
    void init_leds();
    void test();
    void blink();
    void execute_command(const HidReport& command);
    void write_command(const HidReport& command);

    const HidDeviceHandle hid_device_;
    const Timing timing_;
    WorkerThreads& workers_;

    // Serialises every report and the close of the device.
    std::mutex mutex_;
    std::atomic<bool> opened_{false};
    bool device_closed_ = true;            // guarded by mutex_
    StopSignal closed_;                    // raised by close(); ends the blink pause
    std::atomic<bool> blinking_{false};
    bool red_on_ = false;                  // blink thread only
};
