#include "platform/core_environment.h"
#include "platform/hidapi/hidapi_facility.h"
#include "platform/linux/linux_partition_facility.h"
#include "platform/linux/usb_topology.h"

CoreEnvironment system_environment()
{
    // The unit's HID interface and its drive are told apart from other
    // devices by where they sit on the USB bus.
    auto hid = std::make_shared<HidapiFacility>(
        [](const std::string& path) { return UsbTopology::of_hidraw(path); });
    return CoreEnvironment{std::move(hid), std::make_shared<LinuxPartitionFacility>(), Timing(),
                           std::make_shared<WorkerThreads>()};
}
