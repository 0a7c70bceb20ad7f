#pragma once

#include "device_list/status_row.h"
#include "platform/core_environment.h"

#include <QString>

#include <memory>

// The fault key: the table key of a unit whose drive has no ext partition.
extern const QString WRONG_FORMAT_STRING;

// Watches for the unit on the detection thread and keeps the device table
// (at most one entry: a Device under its drive root, or a blinking link
// under the fault key).
class DeviceList {
public:
    // Starts the detection thread; the thread keeps the object alive.
    static std::shared_ptr<DeviceList> start(const CoreEnvironment& env);
    ~DeviceList();

    StatusList get_statuses();
    // Stops watching and closes every entry. Does not wait for the thread.
    void close();

private:
    // (the implementer completes the private part)
};
