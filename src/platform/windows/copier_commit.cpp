#include "copy/copy_policy.h"
#include "platform/windows/windows_destination.h"

#include <windows.h>

#include <utility>

// The commit of a batch on Windows: flushed, read back, named.

using namespace windows_copy;

namespace {

constexpr std::size_t READ_BACK_BYTES = 1 << 20;   // a multiple of every sector size

bool is_taken(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// The name given holds the verified copy itself (the temporary's file ID),
// whatever the file system answered: a rename that reports success and
// renames nothing never counts toward green.
void confirm_named(const PendingCopy& file, const std::filesystem::path& named, const std::string& stored)
{
    const Win32Handle handle(::CreateFileW(named.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.is_valid() || !::GetFileInformationByHandle(handle.get(), &info)
        || win32_file_id(info) != temporary_of(file).identity)
        throw CopyError("The copy of " + file.route + " does not stand under its name " + stored
                        + " though NoConvert's file system said it was named; not reported as copied.");
}

}  // namespace

std::shared_ptr<const Destination::FlushScope> WindowsDestination::flush_scope()
{
    auto scope = std::make_shared<NamedFolders>();
    scope->folders = std::exchange(named_into, {});
    return scope;
}

// Each copy's data, then the folders named into since the last flush (no
// call flushes a whole volume without administrator rights).
void WindowsDestination::flush(const std::vector<PendingCopy>& waiting, const Destination::FlushScope& scope)
{
    const auto& named = static_cast<const NamedFolders&>(scope);
    for (const PendingCopy& copy : waiting)
        if (!::FlushFileBuffers(temporary_of(copy).file.get()))
            throw_win32_error(::GetLastError(), "cannot flush the copy of", copy.route);
    for (const auto& folder : named.folders)
        tree.flush_names(*folder);
}

// The flushed copy as the disk holds it: opened anew past the system's
// cache, and only if it is still the very file written.
void WindowsDestination::read_back(const PendingCopy& file, ReadBackCheck& check)
{
    const Win32Handle disk(::CreateFileW(child_path(folder_of(file), file.temporary->name).c_str(),
                                         GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING,
                                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!disk.is_valid())
        throw_win32_error(::GetLastError(), "cannot read back the copy of", file.route);
    if (win32_file_id(win32_file_info(disk.get(), file.route)) != temporary_of(file).identity)
        throw CopyError("The copy of " + file.route + " in NoConvert was replaced before it was named.");
    if (!read_buffer)
        read_buffer = std::make_unique<AlignedBuffer>(READ_BACK_BYTES);
    check_digest.finish();
    check.start();
    for (;;) {
        std::size_t got = 0;
        if (!read_some(disk.get(), read_buffer->data(), READ_BACK_BYTES, got))
            throw_win32_error(::GetLastError(), "cannot read back the copy of", file.route);
        if (got == 0)
            break;
        check_digest.add(read_buffer->data(), got);
        check.read(got);
    }
    check.finish(check_digest.finish());
}

// Tests: one byte of the flushed copy changed on the disk.
void WindowsDestination::corrupt(PendingCopy& file)
{
    const HANDLE handle = temporary_of(file).file.get();
    unsigned char byte = 0;
    std::size_t moved = 0;
    if (!read_at(handle, 0, &byte, 1, moved) || moved != 1)
        return;
    byte ^= 0xff;
    OVERLAPPED at{};
    DWORD put = 0;
    if (!::WriteFile(handle, &byte, 1, &put, &at) || !::FlushFileBuffers(handle))
        throw_win32_error(::GetLastError(), "cannot change the copy of", file.route);
}

// Moves the temporary to `name`, never replacing anything: false when the
// name is taken (also since it was tested: another spelling of one name
// where case is ignored).
bool WindowsDestination::name(PendingCopy& file, const std::string& name)
{
    const DestinationFolder& folder = folder_of(file);
    const std::wstring temporary = child_path(folder, file.temporary->name).native();
    const std::filesystem::path named = child_path(folder, name);
    if (!::MoveFileExW(temporary.c_str(), named.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        if (is_taken(error))
            return false;
        throw_win32_error(error, "cannot name the copy of", file.route);
    }
    confirm_named(file, named, joined_route(folder.route, name));
    if (named_into.empty() || named_into.back() != file.folder)
        named_into.push_back(std::static_pointer_cast<DestinationFolder>(file.folder));
    return true;
}

// Removes a copy that is never to be named through its own handle: never
// anything else that may stand under its name by now.
bool WindowsDestination::discard(PendingCopy& file)
{
    const Win32Handle& handle = temporary_of(file).file;
    return !handle.is_valid() || delete_held(handle.get());
}
