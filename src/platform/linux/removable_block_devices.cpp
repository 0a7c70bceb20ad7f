#include "platform/linux/removable_block_devices.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

RemovableBlockDevices::RemovableBlockDevices(std::set<QString> admitted, std::string sysfs_root)
    : admitted_(std::move(admitted)), sysfs_root_(std::move(sysfs_root)), topology_(sysfs_root_)
{
}

bool RemovableBlockDevices::is_removable(const QString& block_name) const
{
    if (block_name.isEmpty() || block_name.contains(QLatin1Char('/')))
        return false;
    if (admitted_.count(block_name) != 0)
        return true;
    const std::string disk = disk_of(block_name.toStdString());
    if (disk.empty())
        return false;
    // USB disks often report removable=0; their place on the bus tells.
    return has_removable_flag(disk) || !topology_.of_block(disk).empty();
}

QString RemovableBlockDevices::usb_device_of(const QString& block_name) const
{
    if (block_name.contains(QLatin1Char('/')))
        return {};
    return QString::fromStdString(topology_.of_block(block_name.toStdString()));
}

// A partition's sysfs directory lies inside its disk's directory.
std::string RemovableBlockDevices::disk_of(const std::string& block_name) const
{
    std::error_code error;
    const fs::path entry = fs::path(sysfs_root_) / "class" / "block" / block_name;
    const fs::path resolved = fs::canonical(entry, error);
    if (error)
        return {};
    if (fs::exists(resolved / "partition", error))
        return resolved.parent_path().filename().string();
    return block_name;
}

bool RemovableBlockDevices::has_removable_flag(const std::string& disk_name) const
{
    std::ifstream flag(fs::path(sysfs_root_) / "class" / "block" / disk_name / "removable");
    char value = '0';
    return flag >> value && value == '1';
}
