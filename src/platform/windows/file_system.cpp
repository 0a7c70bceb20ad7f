#include "platform/file_system.h"
#include "platform/windows/win32_handle.h"

#include <io.h>
#include <windows.h>

std::string win32_path_text(const std::filesystem::path& path)
{
    return text_from_path(path).toStdString();
}

void throw_win32_error(DWORD error, const std::string& what, const std::string& subject)
{
    throw std::system_error(static_cast<int>(error), std::system_category(), what + " " + subject);
}

void throw_win32_error(DWORD error, const std::string& what, const std::filesystem::path& path)
{
    throw_win32_error(error, what, win32_path_text(path));
}

FolderIdentity win32_file_id(const BY_HANDLE_FILE_INFORMATION& info)
{
    const std::uint64_t index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return FolderIdentity{info.dwVolumeSerialNumber, index};
}

BY_HANDLE_FILE_INFORMATION win32_file_info(HANDLE handle, const std::string& subject)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info))
        throw_win32_error(::GetLastError(), "cannot test", subject);
    return info;
}

std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder)
{
    const Win32Handle handle(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                           nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.is_valid() || !::GetFileInformationByHandle(handle.get(), &info))
        return std::nullopt;
    return win32_file_id(info);
}

std::filesystem::path path_from_text(const QString& text)
{
    return std::filesystem::path(text.toStdWString());
}

QString text_from_path(const std::filesystem::path& path)
{
    return QString::fromStdWString(path.native());
}

bool flush_file_data(int fd)
{
    return ::_commit(fd) == 0;
}
