#include "platform/hidapi/hidapi_facility.h"
#include "platform/machine_facilities.h"
#include "platform/windows/windows_partition_facility.h"

MachineFacilities machine_facilities()
{
    return MachineFacilities{std::make_shared<HidapiFacility>(), std::make_shared<WindowsPartitionFacility>()};
}
