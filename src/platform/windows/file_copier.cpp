#include "platform/file_copier.h"

#include <windows.h>

#include <system_error>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            std::string(what) + " " + path.string());
}

void flush_file(const fs::path& path)
{
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail("cannot open", path);
    const BOOL ok = ::FlushFileBuffers(handle);
    ::CloseHandle(handle);
    if (!ok)
        fail("cannot flush", path);
}

}  // namespace

// The system's own copy call moves the data (it also carries timestamps and
// attributes over); nothing to keep between files.
struct FileCopier::Engine {};

FileCopier::FileCopier() : engine_(std::make_unique<Engine>()) {}

FileCopier::~FileCopier() = default;

void FileCopier::copy(const fs::path& from, const fs::path& to)
{
    const fs::path temp = temporary_for(to);
    if (!::CopyFileExW(from.c_str(), temp.c_str(), nullptr, nullptr, nullptr, 0)) {
        ::DeleteFileW(temp.c_str());
        fail("cannot copy to", to);
    }
    try {
        if (fs::file_size(temp) != fs::file_size(from))
            throw std::system_error(ERROR_WRITE_FAULT, std::system_category(),
                                    "size mismatch writing " + to.string());
        flush_file(temp);
    } catch (...) {
        ::DeleteFileW(temp.c_str());
        throw;
    }
    if (!::MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temp.c_str());
        fail("cannot replace", to);
    }
}
