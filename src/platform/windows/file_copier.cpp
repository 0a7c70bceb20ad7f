#include "copy/file_copier.h"

#include "copy/copy_policy.h"
#include "platform/diagnostics.h"
#include "copy/drive_file_decision.h"
#include "platform/windows/copier_engine.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using copy_policy::FileFacts;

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

FileCopier::FileCopier(const fs::path& destination_dir, CopierSettings settings)
    : engine_(std::make_unique<Engine>(destination_dir, std::move(settings)))
{
}

FileCopier::~FileCopier() = default;

FolderIdentity FileCopier::destination_identity() const
{
    return engine_->tree.identity();
}

bool FileCopier::destination_in_place() const
{
    return engine_->tree.in_place();
}

FolderIdentity FileCopier::enter_folder(const fs::path& name)
{
    return engine_->tree.enter(name.u8string());
}

void FileCopier::leave_folder()
{
    engine_->tree.leave();
}

bool FileCopier::copy(const SourceEntry& file, const fs::path& name, const std::string& route,
                      const Progress& progress)
{
    return drive_file::copy_unless_present(*engine_, file, name.u8string(), route, progress);
}

void FileCopier::finish()
{
    engine_->batch.commit();
    engine_->batch.flush();   // the names of the last batch
    engine_->temporaries.compact();
}

// ---- one file -------------------------------------------------------------

FileFacts FileCopier::Engine::drive_facts(const SourceEntry& file) const
{
    return facts_of(file.handle().info);
}

// Reads both files; the drive's hash when every byte is the same.
std::optional<std::string> FileCopier::Engine::same_bytes(const SourceEntry& file,
                                                          const std::string& route,
                                                          const DestinationFolder& folder,
                                                          const std::string& name)
{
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

void FileCopier::Engine::copy_into(const SourceEntry& file,
                                   const std::shared_ptr<DestinationFolder>& folder,
                                   const std::string& name, int number, const std::string& route,
                                   const Progress& progress)
{
    readable(file, route);
    Waiting waiting;
    waiting.folder = folder;
    waiting.name = name;
    waiting.number = number;
    waiting.route = route;
    waiting.file = create_temporary(*folder, waiting.temporary);
    try {
        move_bytes(file.handle(), waiting, progress);
        waiting.identity = win32_file_id(win32_file_info(waiting.file.get(), route));
    } catch (...) {
        discard(waiting);
        throw;
    }
    batch.add(std::move(waiting));
}

void FileCopier::Engine::move_bytes(const SourceEntry::Handle& source, Waiting& copy,
                                    const Progress& progress)
{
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
        if (!write_all(copy.file.get(), buffer.data(), got))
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
    if (!::SetFileTime(copy.file.get(), nullptr, nullptr, &before.ftLastWriteTime))
        throw_win32_error(::GetLastError(), "cannot set the time of the copy of", copy.route);
}

// A full destination says what the file needs and what is left.
void FileCopier::Engine::destination_failed(DWORD error, const Waiting& copy)
{
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        ULARGE_INTEGER free{};
        const std::wstring folder = copy.folder->path.native() + L"\\";
        if (!::GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr))
            free.QuadPart = 0;
        throw CopyError("NoConvert is full: " + copy.route + " needs " + megabytes(copy.size) + ", "
                        + megabytes(free.QuadPart) + " free; nothing more was copied.");
    }
    throw_win32_error(error, "cannot write the copy of", copy.route);
}

// The drive file's handle, at its start; a SourceError when it cannot be read.
HANDLE FileCopier::Engine::readable(const SourceEntry& file, const std::string& route)
{
    const SourceEntry::Handle& entry = file.handle();
    if (!entry.unreadable.empty())
        throw SourceError("Cannot read " + route + " from the drive: " + entry.unreadable);
    if (!rewind_file(entry.entry.get()))
        unreadable(route, ::GetLastError());
    return entry.entry.get();
}

// A unique name, listed before it exists, created exclusively.
Win32Handle FileCopier::Engine::create_temporary(DestinationFolder& folder, std::string& temporary)
{
    for (int attempt = 0; attempt < UNIQUE_NAME_TRIES; ++attempt) {
        const std::string candidate = temporaries.reserve(folder);
        Win32Handle file(::CreateFileW(child_path(folder, candidate).c_str(),
                                       GENERIC_READ | GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.is_valid()) {
            temporary = candidate;
            return file;
        }
        const DWORD error = ::GetLastError();
        temporaries.release(folder, candidate);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            throw_win32_error(error, "cannot create a copy in", joined_route(folder.route, "") + " of NoConvert");
    }
    throw_win32_error(ERROR_FILE_EXISTS, "cannot create a copy in", folder.route + " of NoConvert");
}
