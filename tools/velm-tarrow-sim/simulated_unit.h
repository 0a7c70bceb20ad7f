#pragma once

#include "program/core_environment.h"
#include "platform/fake/fake_hid_facility.h"
#include "platform/fake/fake_partition_facility.h"
#include "sim_options.h"

#include <QString>

#include <atomic>
#include <memory>

// One unit attached from the start: a HID device that prints every report
// it receives as a `report` line, and a drive listed as one EXT4 partition
// rooted at the source folder (or no partition at all, or one listed only
// after a while). Both sit on one simulated USB device; another drive, if
// asked for, sits on a USB device of its own and is listed first.
class SimulatedUnit {
public:
    explicit SimulatedUnit(const SimOptions& options);

    // The environment the copy core runs in: fake hardware, real threads.
    const CoreEnvironment& environment() const { return env_; }
    bool green_sent() const { return green_sent_; }
    // Whether the drive is a real block device that the core mounts itself.
    bool real_drive() const { return real_drive_; }

    static QString report_line(const HidReport& report);

private:
    void on_report(const HidReport& report);

    std::shared_ptr<FakeHidFacility> hid_ = std::make_shared<FakeHidFacility>();
    std::shared_ptr<FakePartitionFacility> partitions_ = std::make_shared<FakePartitionFacility>();
    const bool real_drive_;
    CoreEnvironment env_;
    std::atomic<bool> green_sent_{false};
};
