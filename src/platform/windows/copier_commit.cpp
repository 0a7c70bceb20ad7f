#include "copy/copy_policy.h"
#include "platform/windows/copier_engine.h"

#include <windows.h>

#include <utility>

// The commit of a batch on Windows: flushed, read back, named.

namespace {

constexpr std::size_t READ_BACK_BYTES = 1 << 20;   // a multiple of every sector size

bool is_taken(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// The name given holds the verified copy itself (the temporary's file ID),
// whatever the file system answered: a rename that reports success and
// renames nothing never counts toward green.
void confirm_named(const Waiting& file, const std::filesystem::path& named, const std::string& stored)
{
    const Win32Handle handle(::CreateFileW(named.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.is_valid() || !::GetFileInformationByHandle(handle.get(), &info)
        || win32_file_id(info) != file.identity)
        throw CopyError("The copy of " + file.route + " does not stand under its name " + stored
                        + " though NoConvert's file system said it was named; not reported as copied.");
}

}  // namespace

NamedFolders FileCopier::Engine::names_to_flush()
{
    return NamedFolders{std::exchange(named_into, {})};
}

// Each copy's data, then the folders named into since the last flush (no
// call flushes a whole volume without administrator rights).
void FileCopier::Engine::flush_to_disk(const std::vector<Waiting>& waiting, const NamedFolders& named)
{
    for (const Waiting& copy : waiting)
        if (!::FlushFileBuffers(copy.file.get()))
            throw_win32_error(::GetLastError(), "cannot flush the copy of", copy.route);
    for (const auto& folder : named.folders)
        tree.flush_names(*folder);
}

// The flushed copy as the disk holds it: opened anew past the system's
// cache, and only if it is still the very file written.
void FileCopier::Engine::read_back(Waiting& file)
{
    const Win32Handle disk(::CreateFileW(child_path(*file.folder, file.temporary).c_str(),
                                         GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING,
                                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!disk.is_valid())
        throw_win32_error(::GetLastError(), "cannot read back the copy of", file.route);
    if (win32_file_id(win32_file_info(disk.get(), file.route)) != file.identity)
        throw CopyError("The copy of " + file.route + " in NoConvert was replaced before it was named.");
    if (!read_buffer)
        read_buffer = std::make_unique<AlignedBuffer>(READ_BACK_BYTES);
    check_digest.finish();
    ReadBackCheck<Waiting> check(settings, file);
    for (;;) {
        std::size_t got = 0;
        if (!read_some(disk.get(), read_buffer->data(), READ_BACK_BYTES, got))
            throw_win32_error(::GetLastError(), "cannot read back the copy of", file.route);
        if (got == 0)
            break;
        check_digest.add(read_buffer->data(), got);
        check.read(got);
    }
    check.finish(check_digest);
}

// Tests: one byte of the flushed copy changed on the disk.
void FileCopier::Engine::corrupt(Waiting& file)
{
    unsigned char byte = 0;
    std::size_t moved = 0;
    if (!read_at(file.file.get(), 0, &byte, 1, moved) || moved != 1)
        return;
    byte ^= 0xff;
    OVERLAPPED at{};
    DWORD put = 0;
    if (!::WriteFile(file.file.get(), &byte, 1, &put, &at) || !::FlushFileBuffers(file.file.get()))
        throw_win32_error(::GetLastError(), "cannot change the copy of", file.route);
}

std::string FileCopier::Engine::planned(const Waiting& file) const
{
    return joined_route(file.folder->route, copy_policy::beside_name(file.name, file.number));
}

// The first free name of the drive file's, never replacing anything: a
// name taken since it was tested (another spelling of one name where case
// is ignored) gives the next beside it.
void FileCopier::Engine::place(Waiting& file)
{
    const std::wstring temporary = child_path(*file.folder, file.temporary).native();
    // The drive name's own numbering from the candidate planned: a name
    // taken since (by a copy of this batch, or another spelling of one
    // name) gives the next name of the drive file's, never a name beside
    // the taken one, so the next insertion finds the file again.
    for (int number = file.number; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(file.name, number);
        const std::filesystem::path named = child_path(*file.folder, candidate);
        if (!::MoveFileExW(temporary.c_str(), named.c_str(), MOVEFILE_WRITE_THROUGH)) {
            const DWORD error = ::GetLastError();
            if (is_taken(error))
                continue;
            throw_win32_error(error, "cannot name the copy of", file.route);
        }
        confirm_named(file, named, joined_route(file.folder->route, candidate));
        temporaries.release(*file.folder, file.temporary);
        file.temporary.clear();
        file.stored = joined_route(file.folder->route, candidate);
        if (named_into.empty() || named_into.back() != file.folder)
            named_into.push_back(file.folder);
        file.file.reset();
        return;
    }
    throw CopyError("No free name in NoConvert for " + file.route + "; nothing more was copied.");
}

// Removes a copy that is never to be named, through its own handle:
// never anything else that may stand under its name by now.
void FileCopier::Engine::discard(Waiting& file)
{
    // A removal that fails keeps the name listed: the next copy into this
    // folder removes it.
    const bool removed = !file.file.is_valid() || delete_held(file.file.get());
    file.file.reset();
    if (!file.temporary.empty() && removed)
        temporaries.release(*file.folder, file.temporary);
    file.temporary.clear();
}

void FileCopier::Engine::abandon()
{
    batch.abandon();
    try {
        temporaries.compact();
    } catch (...) {
        // The next copy removes what is listed.
    }
}
