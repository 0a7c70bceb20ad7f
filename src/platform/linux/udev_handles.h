#pragma once

#include <libudev.h>

#include <memory>
#include <mutex>
#include <string>

// libudev keeps hidden state shared by all its contexts (its hash tables'
// random seed), so one thread at a time uses it: the detection thread and
// the copy thread (volume facts for the record) may both ask. Recursive: a
// listing asks the removable check for each device it finds.
inline std::unique_lock<std::recursive_mutex> udev_lock()
{
    static std::recursive_mutex mutex;
    return std::unique_lock<std::recursive_mutex>(mutex);
}

// Owning handles for libudev's reference-counted objects.
struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
};
using UdevContext = std::unique_ptr<udev, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevUnref>;

inline UdevContext new_udev_context()
{
    return UdevContext(udev_new());
}

// A device by its subsystem and kernel name ("block", "sdb1"), or null.
inline UdevDevice udev_device_by_name(udev* context, const char* subsystem, const std::string& name)
{
    if (!context || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return nullptr;
    return UdevDevice(udev_device_new_from_subsystem_sysname(context, subsystem, name.c_str()));
}

// Empty text for a null C string.
inline std::string udev_text(const char* text)
{
    return text ? std::string(text) : std::string();
}
