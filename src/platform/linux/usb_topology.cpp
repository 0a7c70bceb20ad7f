#include "platform/linux/usb_topology.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// A plain kernel name: no path tricks through the class links.
bool is_plain_name(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}   // namespace

UsbTopology::UsbTopology(std::string sysfs_root) : sysfs_root_(std::move(sysfs_root)) {}

std::string UsbTopology::of_block(const std::string& block_name) const
{
    return of_class_entry("block", block_name, "");
}

// /sys/class/hidraw/<node> is the hidraw class device; its "device" link
// leads to the HID device, which sits below the USB interface and device.
std::string UsbTopology::of_hidraw(const std::string& device_path) const
{
    return of_class_entry("hidraw", fs::path(device_path).filename().string(), "device");
}

std::string UsbTopology::of_class_entry(const char* device_class, const std::string& name,
                                        const char* below) const
{
    if (!is_plain_name(name))
        return {};
    std::error_code error;
    const fs::path dir = fs::canonical(sysfs_root_ / "class" / device_class / name / below, error);
    if (error)
        return {};
    return usb_device_above(dir);
}

std::string UsbTopology::usb_device_above(fs::path dir) const
{
    std::error_code error;
    const fs::path top = fs::weakly_canonical(sysfs_root_, error);
    while (!dir.empty() && dir != top && dir != dir.root_path()) {
        if (fs::exists(dir / "idVendor", error) && fs::exists(dir / "idProduct", error))
            return dir.string();
        dir = dir.parent_path();
    }
    return {};
}
