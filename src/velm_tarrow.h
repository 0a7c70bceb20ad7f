#pragma once

#include "device_list/status_row.h"
#include "program/core_environment.h"

#include <atomic>
#include <memory>

class DeviceList;

// The copy core's one door for the window.
class Velm_Tarrow {
public:
    explicit Velm_Tarrow(CoreEnvironment env);
    ~Velm_Tarrow();

    static QString get_no_convert();
    static bool set_no_convert(const QString& new_path);
    // "Отключать носитель после копирования", remembered beside the folder.
    static bool get_release_drive();
    static bool set_release_drive(bool release);

    // Starts the detection loop; called once.
    void start();
    // The status list (at most one row). May throw DeviceAccessError.
    StatusList device_repr();
    // Waits timing.exit_wait, then closes the detection loop and its entry.
    void close();
    // Closes them at once; the window keeps the exit wait itself, so that
    // it stays responsive meanwhile. A copy in progress ends after the file
    // in hand, on its own thread.
    void close_now();
    bool is_working() const;

private:
    CoreEnvironment env_;
    std::shared_ptr<DeviceList> device_list_;
    StatusList device_list_state_;
    std::atomic<bool> is_working_{false};
};
