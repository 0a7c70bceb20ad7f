/*
 * Drives one unit's LEDs through HID reports and keeps reports and closing apart. open() builds
 * the link, opens the device and runs the LED sequence; the LED methods go through
 * execute_command() to write_command(), which holds the mutex. close() takes the same mutex,
 * clears opened_ and raises closed_, which together end the blink loop.
 */
#include "device/hid_device/hid_device_interface.h"

#include "device/hid_device/commands.h"
#include "platform/diagnostics.h"

#include <stdexcept>

std::shared_ptr<HID_DeviceInterface> HID_DeviceInterface::open(HidDeviceHandle device,
                                                               const Timing& timing,
                                                               WorkerThreads& workers)
{
    if (!device)
        throw std::invalid_argument("HID link needs a device");
    // A shared_ptr must own the link before blinking starts, since start_blinking() calls
    // shared_from_this(). The private constructor rules out make_shared.
    std::shared_ptr<HID_DeviceInterface> link(
        new HID_DeviceInterface(std::move(device), timing, workers));
    link->open_device();
    try {
        link->init_leds();
        link->test();
    } catch (...) {
        link->close_quietly();
        throw;
    }
    return link;
}

HID_DeviceInterface::HID_DeviceInterface(HidDeviceHandle device, const Timing& timing,
                                         WorkerThreads& workers)
    : hid_device_(std::move(device)), timing_(timing), workers_(workers)
{
}

HID_DeviceInterface::~HID_DeviceInterface()
{
    close_quietly();
}

// A unit often refuses the first open right after it appears; one retry.
void HID_DeviceInterface::open_device()
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        hid_device_->open();
    } catch (const DeviceAccessError&) {
        diagnostics::print_line(QStringLiteral("Close and Reopen."));
        try {
            hid_device_->close();
        } catch (const std::exception&) {
            // Nothing was open; the second open decides.
        }
        hid_device_->open();
    }
    // Reached only after a successful open: when the retry throws too, device_closed_ stays true
    // and the destructor leaves the device alone.
    device_closed_ = false;
    opened_ = true;
}

void HID_DeviceInterface::init_leds()
{
    write_command(COMMANDS::PREPARE_LEDS);
}

void HID_DeviceInterface::test()
{
    leds_off();
    red_led();
    leds_off();
}

void HID_DeviceInterface::green_led()
{
    execute_command(COMMANDS::GREEN_LED_ON);
}

void HID_DeviceInterface::red_led()
{
    execute_command(COMMANDS::RED_LED_ON);
}

void HID_DeviceInterface::leds_off()
{
    execute_command(COMMANDS::LEDS_OFF);
}

void HID_DeviceInterface::execute_command(const HidReport& command)
{
    write_command(command);
    // PREPARE_LEDS follows each LED report, so the three steps of test() send six reports.
    write_command(COMMANDS::PREPARE_LEDS);
}

void HID_DeviceInterface::write_command(const HidReport& command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the lock that close() holds, so no report can follow the device's close.
    if (!opened_)
        throw DeviceAccessError("HID device " + hid_device_->path() + " is closed");
    hid_device_->write(command);
}

void HID_DeviceInterface::start_blinking()
{
    // blinking_ is not reset: the first call starts the thread and later ones return, even after
    // the blinking has ended.
    if (blinking_.exchange(true))
        return;
    workers_.start<HID_DeviceInterface>(shared_from_this(),
                                        [](HID_DeviceInterface& link) { link.blink(); });
}

void HID_DeviceInterface::blink()
{
    while (is_opened()) {
        try {
            if (red_on_) {
                leds_off();
                red_on_ = false;
            } else {
                red_led();
                red_on_ = true;
            }
        } catch (const DeviceAccessError&) {
            // Also thrown when another thread closes the link between the loop test and the write,
            // an ordinary end, so nothing is printed.
            close_quietly();
        } catch (const std::exception& e) {
            diagnostics::print_line(QString::fromLocal8Bit(e.what()));
            close_quietly();
        } catch (...) {
            diagnostics::print_line(QStringLiteral("Blinking stopped by an unknown error"));
            close_quietly();
        }
        // A raised closed_ cuts the pause short, and the loop test then ends the thread.
        closed_.wait_for(timing_.blink);
    }
}

void HID_DeviceInterface::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared before the device is closed, so the link counts as closed even if that throws.
    // device_closed_ then stays false and a later close(), such as the destructor's, tries again.
    opened_ = false;
    closed_.raise();
    if (device_closed_)
        return;
    hid_device_->close();
    device_closed_ = true;
}

void HID_DeviceInterface::close_quietly() noexcept
{
    try {
        close();
    } catch (...) {
        // The link counts as closed; the device's own failure is not ours to report here.
    }
}

bool HID_DeviceInterface::is_opened() const
{
    return opened_;
}

bool HID_DeviceInterface::is_equal(const HidDeviceHandle& other) const
{
    return other && other->path() == hid_device_->path();
}
