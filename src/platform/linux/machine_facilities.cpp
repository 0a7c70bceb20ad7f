#include "platform/hidapi/hidapi_facility.h"
#include "platform/linux/linux_partition_facility.h"
#include "platform/linux/usb_topology.h"
#include "platform/machine_facilities.h"

MachineFacilities machine_facilities()
{
    // The unit's HID interface and its drive are told apart from other
    // devices by where they sit on the USB bus.
    auto hid = std::make_shared<HidapiFacility>(
        [](const std::string& path) { return UsbTopology::of_hidraw(path); });
    return MachineFacilities{std::move(hid), std::make_shared<LinuxPartitionFacility>()};
}
