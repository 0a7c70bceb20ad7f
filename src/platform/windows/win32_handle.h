#pragma once

#include "platform/file_system.h"

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

// A kernel handle closed when its owner goes.
class Win32Handle {
public:
    Win32Handle() = default;
    explicit Win32Handle(HANDLE handle) : handle_(handle) {}
    Win32Handle(Win32Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Win32Handle& operator=(Win32Handle&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    ~Win32Handle() { reset(); }

    bool is_valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    void reset()
    {
        if (is_valid())
            ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Path as UTF-8 text for messages; the ANSI code page may not hold the name.
std::string win32_path_text(const std::filesystem::path& path);

// The absolute form of `path` with the "\\?\" prefix, so names past 260
// characters work and no name is changed on the way ("." and ".." resolved,
// '/' made '\\' first). Throws std::system_error.
std::filesystem::path win32_long_path(const std::filesystem::path& path);

// A route ("a/b/c", UTF-8) as a relative path.
std::filesystem::path win32_route_path(const std::string& route);

// The system's text for an error code, one line.
std::string win32_error_text(DWORD error);

// A file time as nanoseconds since the epoch, and back.
std::int64_t win32_time_ns(const FILETIME& time);
FILETIME win32_file_time(std::int64_t ns);

// The error of the call that failed: `error` must be GetLastError() read
// right after that call, before anything else can overwrite it.
// `what` names the step, `subject` the file (a path, or a route on the drive).
[[noreturn]] void throw_win32_error(DWORD error, const std::string& what, const std::string& subject);
[[noreturn]] void throw_win32_error(DWORD error, const std::string& what,
                                    const std::filesystem::path& path);

// Volume serial number and file index: the same for every path to a file.
FolderIdentity win32_file_id(const BY_HANDLE_FILE_INFORMATION& info);

// What the system knows of an open file or folder; throws on failure.
BY_HANDLE_FILE_INFORMATION win32_file_info(HANDLE handle, const std::string& subject);
