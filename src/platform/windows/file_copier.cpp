#include "platform/file_copier.h"
#include "platform/batch_commit.h"
#include "platform/sha256.h"
#include "platform/windows/source_handles.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace fs = std::filesystem;

// The commit protocol on Windows. A file's data goes to a temporary with a
// fresh random name, created with CREATE_NEW, so it is nobody else's file.
// A batch of them is flushed with FlushFileBuffers (flushing a whole volume
// needs administrator rights), and only then is each moved over its target
// with MoveFileExW, write-through; unless told otherwise, each copy is read
// back past the system's cache first and its hash compared with the bytes
// read from the source. Every destination file this copy named or
// left is remembered by its file ID: two source entries reaching one file
// (NTFS ignores letter case) are caught before one overwrites or skips the
// other.

namespace {

constexpr std::uint64_t MAX_CALL_BYTES = 64ull << 20;   // ReadFile/WriteFile take a DWORD
constexpr DWORD READ_BACK_BYTES = 1 << 20;   // a multiple of every sector size
constexpr int UNIQUE_NAME_TRIES = 100;

std::string joined(const std::string& route, const fs::path& name)
{
    const std::string text = win32_path_text(name);
    return route.empty() ? text : route + "/" + text;
}

struct FileFacts {
    std::uint64_t size = 0;
    FILETIME written{};
};

FileFacts facts_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return FileFacts{(std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     info.ftLastWriteTime};
}

bool same_facts(const FileFacts& a, const FileFacts& b)
{
    return a.size == b.size && ::CompareFileTime(&a.written, &b.written) == 0;
}

// What stands at a destination path now, links not followed.
struct Existing {
    bool exists = false;
    BY_HANDLE_FILE_INFORMATION info{};

    bool is(DWORD attribute) const { return (info.dwFileAttributes & attribute) != 0; }
    bool is_plain_file() const { return exists && !is(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT); }
    bool is_plain_folder() const
    {
        return exists && is(FILE_ATTRIBUTE_DIRECTORY) && !is(FILE_ATTRIBUTE_REPARSE_POINT);
    }
};

Existing existing_at(const fs::path& path, const std::string& route)
{
    // Attribute access only: a file held open without sharing is still seen.
    const Win32Handle handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
    if (!handle.is_valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            return Existing{};
        throw_win32_error(error, "cannot test", route);
    }
    return Existing{true, win32_file_info(handle.get(), route)};
}

// Removes exactly the file held, whatever its name leads to by now.
void delete_held(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

void read_exactly(HANDLE file, unsigned char* data, DWORD size, const std::string& route)
{
    DWORD done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!::ReadFile(file, data + done, size - done, &got, nullptr))
            throw_win32_error(::GetLastError(), "cannot read", route);
        if (got == 0)
            throw CopyError("The file " + route + " changed while it was copied.");
        done += got;
    }
}

void write_all(HANDLE file, const unsigned char* data, DWORD size, const std::string& route)
{
    DWORD done = 0;
    while (done < size) {
        DWORD put = 0;
        if (!::WriteFile(file, data + done, size - done, &put, nullptr))
            throw_win32_error(::GetLastError(), "cannot write the copy of", route);
        done += put;
    }
}

struct DestinationFolder {
    fs::path path;
    std::string route;   // from the destination, names joined by '/'
};

// A copied file waiting for its real name. The temporary stays open (shared
// for reading back and for its move) until it is named.
struct Waiting {
    fs::path temporary;
    fs::path target;
    std::string route;
    Win32Handle file;
    FolderIdentity identity{};
    std::uint64_t size = 0;
    std::string sha256;   // of the bytes read from the source
};

// Page-aligned, as reads that bypass the system's cache need.
class AlignedBuffer {
public:
    explicit AlignedBuffer(DWORD size)
        : data_(static_cast<unsigned char*>(
            ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
        if (!data_)
            throw std::bad_alloc();
    }
    ~AlignedBuffer() { ::VirtualFree(data_, 0, MEM_RELEASE); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    unsigned char* data() const { return data_; }

private:
    unsigned char* data_;
};

}  // namespace

struct FileCopier::Engine final : BatchCommit<Waiting>::Steps {
    Engine(fs::path destination_dir, CopierSettings settings)
        : destination(std::move(destination_dir)), settings(std::move(settings)),
          random(std::random_device{}()),
          batch(*this, this->settings, this->settings.batch_files, win32_path_text(destination))
    {
    }
    ~Engine() { abandon(); }

    void open_destination(bool create);
    void lock_destination(const FolderIdentity& identity);
    bool copy(const SourceEntry& file, const fs::path& name, const std::string& route,
              const Progress& progress);
    Win32Handle create_temporary(const fs::path& folder, fs::path& temporary, const std::string& route);
    void move_data(const SourceEntry::Handle& source, Waiting& copy, const Progress& progress);
    void check_collision(const Existing& there, const std::string& route) const;
    void flush_to_disk(const std::vector<Waiting>& waiting) override;
    void read_back(Waiting& file) override;
    void corrupt(Waiting& file) override;
    void place(Waiting& file) override;
    void discard(Waiting& file) override;
    void abandon();

    const fs::path destination;
    const CopierSettings settings;
    std::mt19937_64 random;
    Win32Handle lock;
    std::vector<DestinationFolder> folders;           // current route; the destination first
    std::map<FolderIdentity, std::string> entered;    // folder -> route that reached it
    std::map<FolderIdentity, std::string> placed;     // file -> route that reached it
    BatchCommit<Waiting> batch;
    std::vector<unsigned char> buffer;
    std::unique_ptr<AlignedBuffer> read_buffer;
    Sha256 digest;
};

FileCopier::FileCopier(const fs::path& destination_dir, CopierSettings settings)
    : engine_(std::make_unique<Engine>(destination_dir, std::move(settings)))
{
}

FileCopier::~FileCopier() = default;

std::optional<FolderIdentity> FileCopier::destination_identity() const
{
    return folder_identity(engine_->destination);
}

FolderIdentity FileCopier::enter_folder(const fs::path& name)
{
    Engine& engine = *engine_;
    if (engine.folders.empty())
        engine.open_destination(true);
    const DestinationFolder& parent = engine.folders.back();
    DestinationFolder folder{parent.path / name, joined(parent.route, name)};
    if (!::CreateDirectoryW(folder.path.c_str(), nullptr)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            throw_win32_error(error, "cannot create folder", folder.route);
    }
    // Never through a link: only a real folder standing here is used.
    const Existing there = existing_at(folder.path, folder.route);
    if (!there.is_plain_folder())
        throw_win32_error(ERROR_DIRECTORY, "cannot open folder", folder.route);
    const FolderIdentity identity = win32_file_id(there.info);
    const auto [earlier, fresh] = engine.entered.emplace(identity, folder.route);
    if (!fresh)
        throw CopyError("Two folders of the drive land on one folder in NoConvert: "
                        + earlier->second + " and " + folder.route);
    engine.folders.push_back(std::move(folder));
    return identity;
}

void FileCopier::leave_folder()
{
    if (engine_->folders.size() > 1)
        engine_->folders.pop_back();
}

bool FileCopier::copy(const SourceEntry& file, const fs::path& name, const std::string& route,
                      const Progress& progress)
{
    if (engine_->folders.empty())
        engine_->open_destination(false);
    return engine_->copy(file, name, route, progress);
}

void FileCopier::finish()
{
    engine_->batch.commit();
    if (engine_->batch.flush_failed())
        engine_->batch.flush();   // reports the earlier failure
}

// ---- destination --------------------------------------------------------------

void FileCopier::Engine::open_destination(bool create)
{
    if (create) {
        std::error_code ignored;
        fs::create_directories(destination, ignored);   // opening below tells what failed
    }
    const Existing there = existing_at(destination, win32_path_text(destination));
    if (!there.exists)
        throw_win32_error(ERROR_PATH_NOT_FOUND, "cannot open", destination);
    if (!there.is(FILE_ATTRIBUTE_DIRECTORY))
        throw_win32_error(ERROR_DIRECTORY, "cannot open", destination);
    const FolderIdentity identity = win32_file_id(there.info);
    lock_destination(identity);
    entered.emplace(identity, ".");
    folders.push_back(DestinationFolder{destination, ""});
}

// One copier per destination folder at a time, in every process of the
// session: a named kernel object keyed by the folder's file ID. It puts no
// file in the folder and goes with its last handle, also when a process dies.
void FileCopier::Engine::lock_destination(const FolderIdentity& identity)
{
    wchar_t name[96];
    std::swprintf(name, 96, L"Local\\velm-tarrow-copy-%llx-%llx",
                  static_cast<unsigned long long>(identity.first),
                  static_cast<unsigned long long>(identity.second));
    Win32Handle mutex(::CreateMutexW(nullptr, FALSE, name));
    if (!mutex.is_valid())
        throw_win32_error(::GetLastError(), "cannot lock", destination);
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        throw CopyError("Another copy into " + win32_path_text(destination)
                        + " is running; this one stopped.");
    lock = std::move(mutex);
}

// ---- one file -------------------------------------------------------------------

bool FileCopier::Engine::copy(const SourceEntry& file, const fs::path& name,
                              const std::string& route, const Progress& progress)
{
    const DestinationFolder& folder = folders.back();
    const SourceEntry::Handle& source = file.handle();
    const std::uint64_t size = facts_of(source.info).size;
    Waiting waiting;
    waiting.target = folder.path / name;
    waiting.route = route;
    const Existing there = existing_at(waiting.target, route);
    if (there.exists) {
        check_collision(there, route);
        if (there.is_plain_file() && facts_of(there.info).size == size) {
            placed.emplace(win32_file_id(there.info), route);
            if (settings.file_placed)
                settings.file_placed({route, size, "", CopiedFile::Outcome::skipped_same_size});
            return false;
        }
        if (there.is(FILE_ATTRIBUTE_DIRECTORY))   // would fail only when named: say so now
            throw_win32_error(ERROR_ACCESS_DENIED, "cannot replace the folder", route);
    }
    waiting.file = create_temporary(folder.path, waiting.temporary, route);
    try {
        move_data(source, waiting, progress);
        waiting.identity = win32_file_id(win32_file_info(waiting.file.get(), route));
    } catch (...) {
        delete_held(waiting.file.get());
        throw;
    }
    batch.add(std::move(waiting));
    return true;
}

Win32Handle FileCopier::Engine::create_temporary(const fs::path& folder, fs::path& temporary,
                                                 const std::string& route)
{
    for (int attempt = 0; attempt < UNIQUE_NAME_TRIES; ++attempt) {
        wchar_t name[40];
        std::swprintf(name, 40, L".velm-%016llx.part", static_cast<unsigned long long>(random()));
        const fs::path candidate = folder / name;
        Win32Handle file(::CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.is_valid()) {
            temporary = candidate;
            return file;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            throw_win32_error(error, "cannot create the copy of", route);
    }
    throw_win32_error(ERROR_FILE_EXISTS, "cannot create the copy of", route);
}

void FileCopier::Engine::move_data(const SourceEntry::Handle& source, Waiting& copy,
                                   const Progress& progress)
{
    const FileFacts before = facts_of(win32_file_info(source.entry.get(), source.route));
    digest.finish();   // fresh, whatever an earlier failure left in it
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(source.entry.get(), start, nullptr, FILE_BEGIN))
        throw_win32_error(::GetLastError(), "cannot read", source.route);
    const std::uint64_t step = std::clamp<std::uint64_t>(settings.chunk_bytes, 1, MAX_CALL_BYTES);
    buffer.resize(static_cast<std::size_t>(std::max<std::uint64_t>(
        buffer.size(), std::min(step, before.size))));
    if (progress)
        progress(0, before.size);
    for (std::uint64_t done = 0; done < before.size;) {
        const DWORD size = static_cast<DWORD>(std::min(step, before.size - done));
        read_exactly(source.entry.get(), buffer.data(), size, source.route);
        digest.add(buffer.data(), size);
        write_all(copy.file.get(), buffer.data(), size, source.route);
        done += size;
        if (progress)
            progress(done, before.size);
    }
    copy.sha256 = digest.finish();
    copy.size = before.size;
    const FileFacts after = facts_of(win32_file_info(source.entry.get(), source.route));
    if (!same_facts(before, after))
        throw CopyError("The file " + source.route + " changed while it was copied.");
}

void FileCopier::Engine::check_collision(const Existing& there, const std::string& route) const
{
    // One file under two names of its own (a hard link) is no collision.
    if (there.info.nNumberOfLinks > 1)
        return;
    const auto earlier = placed.find(win32_file_id(there.info));
    if (earlier != placed.end())
        throw CopyError("Two files of the drive land on one file in NoConvert: " + earlier->second
                        + " and " + route);
}

// ---- the commit -------------------------------------------------------------------

// The flushed copy as the disk holds it: opened anew past the system's
// cache, and only if it is still the very file written.
void FileCopier::Engine::read_back(Waiting& file)
{
    const Win32Handle disk(::CreateFileW(file.temporary.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING,
                                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!disk.is_valid())
        throw_win32_error(::GetLastError(), "cannot read back", file.route);
    if (win32_file_id(win32_file_info(disk.get(), file.route)) != file.identity)
        throw CopyError("The copy of " + file.route + " in NoConvert was replaced before it was named.");
    if (!read_buffer)
        read_buffer = std::make_unique<AlignedBuffer>(READ_BACK_BYTES);
    ReadBackCheck<Waiting> check(settings, file);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(disk.get(), read_buffer->data(), READ_BACK_BYTES, &got, nullptr))
            throw_win32_error(::GetLastError(), "cannot read back", file.route);
        if (got == 0)
            break;
        digest.add(read_buffer->data(), got);
        check.read(got);
    }
    check.finish(digest);
}

// Tests: one byte of the flushed copy changed on the disk.
void FileCopier::Engine::corrupt(Waiting& file)
{
    OVERLAPPED at{};
    unsigned char byte = 0;
    DWORD moved = 0;
    if (!::ReadFile(file.file.get(), &byte, 1, &moved, &at) || moved != 1)
        return;
    byte ^= 0xff;
    if (!::WriteFile(file.file.get(), &byte, 1, &moved, &at) || !::FlushFileBuffers(file.file.get()))
        throw_win32_error(::GetLastError(), "cannot change", file.route);
}

// Removes a copy that is not to be named, through its own handle.
void FileCopier::Engine::discard(Waiting& file)
{
    if (file.file.is_valid())
        delete_held(file.file.get());
    file.file.reset();
    file.temporary.clear();
}

void FileCopier::Engine::flush_to_disk(const std::vector<Waiting>& waiting)
{
    for (const Waiting& copy : waiting)
        if (!::FlushFileBuffers(copy.file.get()))
            throw_win32_error(::GetLastError(), "cannot flush the copy of", copy.route);
}

void FileCopier::Engine::place(Waiting& file)
{
    const Existing there = existing_at(file.target, file.route);
    if (there.exists) {
        check_collision(there, file.route);
        // Replacing the target is the copy's job, its read-only mark included.
        if (there.is_plain_file() && there.is(FILE_ATTRIBUTE_READONLY))
            ::SetFileAttributesW(file.target.c_str(),
                                 there.info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (!::MoveFileExW(file.temporary.c_str(), file.target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw_win32_error(::GetLastError(), "cannot replace", file.route);
    file.temporary.clear();
    file.file.reset();
    placed.emplace(file.identity, file.route);
}

void FileCopier::Engine::abandon()
{
    // Temporaries not yet named are removed through their own handles:
    // never anything else that may stand under such a name by now.
    for (Waiting& waiting : batch.waiting())
        if (!waiting.temporary.empty() && waiting.file.is_valid())
            delete_held(waiting.file.get());
    batch.waiting().clear();
}
