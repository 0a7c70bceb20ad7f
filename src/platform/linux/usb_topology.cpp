/*
 * Both public lookups pass a kernel name to of_device(), which climbs from that node to its USB
 * device and returns the sysfs path.
 */
#include "platform/linux/usb_topology.h"

std::string UsbTopology::of_block(const std::string& block_name)
{
    return of_device("block", block_name);
}

std::string UsbTopology::of_hidraw(const std::string& device_path)
{
    // "/dev/hidraw3" gives "hidraw3"; a bare name passes unchanged.
    const auto slash = device_path.rfind('/');
    return of_device("hidraw", slash == std::string::npos ? device_path
                                                          : device_path.substr(slash + 1));
}

std::string UsbTopology::of_device(const char* subsystem, const std::string& name)
{
    // Declared first and so destroyed last: the handles below are released under the lock.
    const auto lock = udev_lock();
    const UdevContext context = new_udev_context();
    const UdevDevice device = udev_device_by_name(context.get(), subsystem, name);
    if (!device)
        return {};
    // The parent belongs to the child; it is not unreferenced on its own.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
    return usb ? udev_text(udev_device_get_syspath(usb)) : std::string();
}
