#include "platform/file_system.h"

#include <windows.h>


std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder)
{
    HANDLE handle = ::CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info {};
    const BOOL ok = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!ok)
        return std::nullopt;
    const std::uint64_t index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return FolderIdentity{info.dwVolumeSerialNumber, index};
}

// Flushing a whole volume needs administrator rights on Windows; the copier
// flushes each file before its rename instead, so nothing is left to do.
void flush_file_system(const std::filesystem::path&) {}

std::filesystem::path path_from_text(const QString& text)
{
    return std::filesystem::path(text.toStdWString());
}

QString text_from_path(const std::filesystem::path& path)
{
    return QString::fromStdWString(path.native());
}
