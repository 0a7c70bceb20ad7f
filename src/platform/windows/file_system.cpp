/*
 * Translates between Win32 and the portable code: paths and text, error codes and exceptions, file
 * times and nanoseconds since 1970, handle information and file identities. The functions keep no
 * state between calls. Failures come back in different ways: win32_file_info and win32_long_path
 * throw std::system_error, folder_identity gives nullopt and flush_file_data gives false.
 */
#include "platform/file_system.h"

#include "copy/copy_policy.h"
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

// A file index is unique only within its volume, so the serial number goes with it; the index
// alone could match files on two drives.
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
    // CreateFileW opens a folder only with backup semantics. A link is followed, so the identity
    // is its target's.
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

std::filesystem::path win32_long_path(const std::filesystem::path& path)
{
    const std::wstring& text = path.native();
    if (text.rfind(L"\\\\?\\", 0) == 0)
        return path;
    std::wstring preferred = text;
    for (wchar_t& c : preferred)
        if (c == L'/')
            c = L'\\';
    std::wstring full(preferred.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(preferred.c_str(), static_cast<DWORD>(full.size()),
                                                full.data(), nullptr);
        if (length == 0)
            throw_win32_error(::GetLastError(), "cannot resolve", path);
        // On success the length leaves out the terminating null and so is below the buffer size;
        // otherwise it is the size needed, null included, and the call is repeated.
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.rfind(L"\\\\", 0) == 0)   // \\server\share\...
        return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
    return std::filesystem::path(L"\\\\?\\" + full);
}

std::filesystem::path win32_route_path(const std::string& route)
{
    std::string text = route;
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return std::filesystem::path(QString::fromUtf8(text.data(), static_cast<int>(text.size())).toStdWString());
}

std::string win32_error_text(DWORD error)
{
    std::string text = std::system_category().message(static_cast<int>(error));
    // "Access is denied.\r\n" becomes "Access is denied", fit to stand inside a longer line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

namespace {
// 100-nanosecond ticks from 1601 to 1970.
constexpr std::int64_t EPOCH_TICKS = 116444736000000000LL;
}

std::int64_t win32_time_ns(const FILETIME& time)
{
    // Up to the year 30828 in ticks; held to what 64 bits of nanoseconds count.
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    const std::int64_t since_epoch = ticks - EPOCH_TICKS;
    // 15,000,000 ticks after 1970 split into 1 second and 500,000,000 ns. Before 1970 both parts
    // are zero or negative, since division truncates towards zero.
    return copy_policy::clamped_ns(since_epoch / 10'000'000, (since_epoch % 10'000'000) * 100);
}

FILETIME win32_file_time(std::int64_t ns)
{
    // Anything below 100 ns is dropped. Even the lowest 64-bit ns is about -92 quadrillion ticks,
    // so the sum stays positive and the unsigned cast is exact.
    const std::uint64_t ticks = static_cast<std::uint64_t>(ns / 100 + EPOCH_TICKS);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
