#include "copy/copy_policy.h"
#include "copy/temporaries_list.h"
#include "platform/diagnostics.h"
#include "platform/windows/windows_destination.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using copy_policy::FileFacts;
using namespace windows_copy;

// The commit protocol on Windows. A file's data goes to a temporary with a
// fresh random name, listed first and created with CREATE_NEW, so it is
// nobody else's file. A batch of them is flushed with FlushFileBuffers
// (flushing a whole volume needs administrator rights), then each is read
// back past the system's cache (unless told otherwise) and moved to its
// name with MoveFileExW, which never replaces anything; the folders named
// into are flushed with the next batch, and by finish() for the last.

namespace {

constexpr int UNIQUE_NAME_TRIES = 64;

std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

FileFacts facts_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return FileFacts{size_of(info), win32_time_ns(info.ftLastWriteTime), 0};
}

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

[[noreturn]] void unreadable(const std::string& route, DWORD error)
{
    throw SourceError("Cannot read " + route + " from the drive: " + win32_error_text(error));
}

// A file in NoConvert that cannot be read is not proven the drive's: the
// drive's file goes beside it, and it stays as it is.
std::optional<std::string> unreadable_target(const std::string& stored, DWORD error)
{
    diagnostics::print_line(QString::fromStdString("Cannot read " + stored + " in NoConvert ("
                                                   + win32_error_text(error)
                                                   + "); the drive's file goes beside it."));
    return std::nullopt;
}

}  // namespace

std::unique_ptr<Destination> open_destination(const fs::path& path, const CopierSettings& settings)
{
    return std::make_unique<WindowsDestination>(path, settings);
}

WindowsDestination::WindowsDestination(const fs::path& destination, const CopierSettings& copier_settings)
    : tree(destination), settings(copier_settings)
{
}

// ---- one file -------------------------------------------------------------

// Reads both files; the drive's hash when every byte is the same.
std::optional<std::string> WindowsDestination::same_bytes(const SourceEntry& file, const std::string& route,
                                                          const Folder& target, const std::string& name)
{
    const auto& folder = static_cast<const DestinationFolder&>(target);
    const HANDLE drive = readable(file, route);
    const std::string stored = joined_route(folder.route, name);
    const Win32Handle copy(::CreateFileW(child_path(folder, name).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN,
                                         nullptr));
    if (!copy.is_valid())
        return unreadable_target(stored, ::GetLastError());
    const std::size_t step = static_cast<std::size_t>(std::clamp<std::uint64_t>(settings.chunk_bytes, 1, 1 << 20));
    buffer.resize(step);
    theirs.resize(step);
    digest.finish();   // fresh, whatever an earlier failure left in it
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        std::size_t had = 0;
        if (!read_some(drive, buffer.data(), step, got))
            unreadable(route, ::GetLastError());
        if (!read_at(copy.get(), offset, theirs.data(), std::max<std::size_t>(got, 1), had))
            return unreadable_target(stored, ::GetLastError());
        if (got == 0)
            return had == 0 ? std::optional<std::string>(digest.finish()) : std::nullopt;
        if (had != got || !std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                                      theirs.begin()))
            return std::nullopt;
        digest.add(buffer.data(), got);
        offset += got;
    }
}

// The drive file is checked readable before the temporary is made.
void WindowsDestination::create_temporary(PendingCopy& copy, const SourceEntry& file,
                                          TemporariesList& temporaries)
{
    readable(file, copy.route);
    copy.drive_identity = file.file_identity();
    DestinationFolder& folder = folder_of(copy);
    // A unique name, listed before it exists, created exclusively.
    for (int attempt = 0; attempt < UNIQUE_NAME_TRIES; ++attempt) {
        const std::string candidate = temporaries.reserve(folder);
        Win32Handle handle(::CreateFileW(child_path(folder, candidate).c_str(),
                                         GENERIC_READ | GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle.is_valid()) {
            auto temporary = std::make_unique<windows_copy::Temporary>();
            temporary->file = std::move(handle);
            temporary->name = candidate;
            copy.temporary = std::move(temporary);
            return;
        }
        const DWORD error = ::GetLastError();
        temporaries.release(folder, candidate);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            throw_win32_error(error, "cannot create a copy in", joined_route(folder.route, "") + " of NoConvert");
    }
    throw_win32_error(ERROR_FILE_EXISTS, "cannot create a copy in", folder.route + " of NoConvert");
}

void WindowsDestination::write(PendingCopy& copy, const SourceEntry& file, const FileCopier::Progress& progress)
{
    const SourceEntry::Handle& source = file.handle();
    windows_copy::Temporary& temporary = temporary_of(copy);
    BY_HANDLE_FILE_INFORMATION before{};
    if (!::GetFileInformationByHandle(source.entry.get(), &before))
        unreadable(copy.route, ::GetLastError());
    copy.size = size_of(before);
    copy.modified_ns = win32_time_ns(before.ftLastWriteTime);
    const std::size_t step = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(settings.chunk_bytes, 1, std::max<std::uint64_t>(copy.size, 1)));
    buffer.resize(std::max(buffer.size(), std::min<std::size_t>(step, 64u << 20)));
    digest.finish();
    if (progress)
        progress(0, copy.size);
    std::uint64_t done = 0;
    for (;;) {
        if (settings.stopped && settings.stopped())
            throw CopyStopped("Stopped while copying " + copy.route + "; its copy was discarded.");
        std::size_t got = 0;
        if (!read_some(source.entry.get(), buffer.data(), std::min(step, buffer.size()), got))
            unreadable(copy.route, ::GetLastError());
        if (got == 0)
            break;
        digest.add(buffer.data(), got);
        if (!write_all(temporary.file.get(), buffer.data(), got))
            destination_failed(::GetLastError(), copy);
        done += got;
        if (progress)
            progress(std::min(done, copy.size), copy.size);
    }
    copy.sha256 = digest.finish();
    BY_HANDLE_FILE_INFORMATION after{};
    if (!::GetFileInformationByHandle(source.entry.get(), &after))
        unreadable(copy.route, ::GetLastError());
    const FileFacts was = facts_of(before);
    const FileFacts is = facts_of(after);
    if (done != copy.size || is.size != was.size || is.modified_ns != was.modified_ns)
        throw SourceError("The file " + copy.route + " changed while it was copied; it was not kept.");
    // The copy keeps the drive file's modification time: the next
    // insertion knows it for the same file.
    if (!::SetFileTime(temporary.file.get(), nullptr, nullptr, &before.ftLastWriteTime))
        throw_win32_error(::GetLastError(), "cannot set the time of the copy of", copy.route);
    temporary.identity = win32_file_id(win32_file_info(temporary.file.get(), copy.route));
}

void WindowsDestination::write_failed(const std::system_error&, const PendingCopy&)
{
    throw;
}

// A full destination says what the file needs and what is left.
void WindowsDestination::destination_failed(DWORD error, const PendingCopy& copy)
{
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        ULARGE_INTEGER free{};
        const std::wstring folder = folder_of(copy).path.native() + L"\\";
        if (!::GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr))
            free.QuadPart = 0;
        throw CopyError("NoConvert is full: " + copy.route + " needs " + megabytes(copy.size) + ", "
                        + megabytes(free.QuadPart) + " free; nothing more was copied.");
    }
    throw_win32_error(error, "cannot write the copy of", copy.route);
}

// The drive file's handle, at its start; a SourceError when it cannot be read.
HANDLE WindowsDestination::readable(const SourceEntry& file, const std::string& route)
{
    const SourceEntry::Handle& entry = file.handle();
    if (!entry.unreadable.empty())
        throw SourceError("Cannot read " + route + " from the drive: " + entry.unreadable);
    if (!rewind_file(entry.entry.get()))
        unreadable(route, ::GetLastError());
    return entry.entry.get();
}

// ---- what a name holds, the tree of folders ---------------------------------

Standing WindowsDestination::find(const Folder& folder, const std::string& name)
{
    return tree.find(static_cast<const DestinationFolder&>(folder), name);
}

bool WindowsDestination::accepts(const Folder& folder, const std::string& name)
{
    return tree.accepts(static_cast<const DestinationFolder&>(folder), name);
}

std::shared_ptr<Destination::Folder> WindowsDestination::open_folder(const Folder& parent, const std::string& name,
                                                                     bool create)
{
    return tree.made_folder(static_cast<const DestinationFolder&>(parent), name, create);
}

std::shared_ptr<Destination::Folder> WindowsDestination::parent_of(const Folder& folder,
                                                                   const FolderIdentity& above)
{
    return tree.parent_of(static_cast<const DestinationFolder&>(folder), above);
}
