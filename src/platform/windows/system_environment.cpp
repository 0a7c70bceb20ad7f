/*
 * Builds the set of services the core runs on under Windows: fresh HID and partition facilities,
 * default timing and one new WorkerThreads.
 */
#include "platform/core_environment.h"
#include "platform/hidapi/hidapi_facility.h"
#include "platform/windows/windows_partition_facility.h"

CoreEnvironment system_environment()
{
    return CoreEnvironment{std::make_shared<HidapiFacility>(),
                           std::make_shared<WindowsPartitionFacility>(), Timing(),
                           std::make_shared<WorkerThreads>()};
}
