#include "device_list/device_list.h"

const QString WRONG_FORMAT_STRING = QStringLiteral("Съемный носитель неисправен!");

std::shared_ptr<DeviceList> DeviceList::start(const CoreEnvironment&)
{
    // First version: the detection thread follows once the device pieces link.
    return std::shared_ptr<DeviceList>(new DeviceList());
}

DeviceList::~DeviceList() = default;

StatusList DeviceList::get_statuses()
{
    return {};
}

void DeviceList::close() {}
