#include "platform/linux/removable_block_devices.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

RemovableBlockDevices::RemovableBlockDevices(std::set<QString> admitted, std::string sysfs_root)
    : admitted_(std::move(admitted)), sysfs_root_(std::move(sysfs_root))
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
    return has_removable_flag(disk) || is_usb_attached(disk);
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

// USB disks often report removable=0; their device path runs through a USB
// device directory, the one holding idVendor and idProduct.
bool RemovableBlockDevices::is_usb_attached(const std::string& disk_name) const
{
    std::error_code error;
    fs::path dir = fs::canonical(fs::path(sysfs_root_) / "class" / "block" / disk_name, error);
    if (error)
        return false;
    const fs::path top = fs::weakly_canonical(fs::path(sysfs_root_), error);
    while (!dir.empty() && dir != top && dir != dir.root_path()) {
        if (fs::exists(dir / "idVendor", error) && fs::exists(dir / "idProduct", error))
            return true;
        dir = dir.parent_path();
    }
    return false;
}
