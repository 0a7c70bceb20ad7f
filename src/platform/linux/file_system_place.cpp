#include "platform/file_system_place.h"

#include "platform/file_system.h"
#include "platform/linux/mount_table.h"

#include <QDir>

#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

std::optional<FileSystemPlace> file_system_place(const fs::path& folder)
{
    fs::path existing = folder;
    fs::path missing;
    std::error_code error;
    while (!fs::exists(existing, error) && existing.has_relative_path()) {
        missing = existing.filename() / missing;
        existing = existing.parent_path();
    }
    struct stat info {};
    if (::stat(existing.c_str(), &info) != 0)
        return std::nullopt;
    std::vector<MountEntry> table;
    try {
        table = read_mount_table();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    const QString path = QDir::cleanPath(text_from_path(existing));
    const auto mount = mount_holding(table, path);
    if (mount == table.end())
        return std::nullopt;
    const QString point = QDir::cleanPath(mount->mount_point);
    const QString below = point == QLatin1String("/") ? path : path.mid(point.size());
    fs::path in_file_system = path_from_text(QDir::cleanPath(mount->fs_root + '/' + below));
    if (!missing.empty())
        in_file_system = (in_file_system / missing).lexically_normal();
    return FileSystemPlace{std::uint64_t(info.st_dev), in_file_system};
}
