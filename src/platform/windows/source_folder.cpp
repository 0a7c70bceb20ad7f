#include "copy/file_copier.h"
#include "platform/windows/source_handles.h"

#include <windows.h>

#include <vector>

namespace fs = std::filesystem;

namespace {

// Sharing writes lets a file be read while another program has it open for writing; move_bytes
// compares size and time before and after to notice a change.
constexpr DWORD READ_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE;   // no delete: pinned
// A piece of a folder's listing: a few hundred names.
constexpr std::size_t LISTING_BYTES = 16 * 1024;

// Backup semantics are needed for a folder and harmless for a file, so one call serves both before
// the kind is known. The caller checks the handle and reads GetLastError.
Win32Handle open_for_reading(const fs::path& path, DWORD flags)
{
    return Win32Handle(::CreateFileW(path.c_str(), GENERIC_READ, READ_SHARING, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

fs::path final_path_of(HANDLE handle, const std::string& subject)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(),
                                                         static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            throw_win32_error(::GetLastError(), "cannot resolve", subject);
        // A 300-character path does not fit the first 260: the call returns 301, null included,
        // and the next round returns 300, which is below the size and ends the loop.
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(length);
    }
}

std::string joined(const std::string& route, const fs::path& name)
{
    const std::string text = win32_path_text(name);
    return route.empty() ? text : route + "/" + text;
}

// Errors that mean nothing can be reached at this name, a link loop included. They skip one entry
// instead of throwing.
bool is_gone_or_looping(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
        || error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_INVALID_NAME;
}

SourceKind kind_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? SourceKind::folder : SourceKind::file;
}

SourceKind listed_kind(DWORD attributes)
{
    // Tested first, because a link to a folder carries the directory attribute too; what it leads
    // to is known only once open() follows it.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return SourceKind::unresolved;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? SourceKind::folder : SourceKind::file;
}

// A link (reparse point) is followed by the system; the object it reached
// counts only when its resolved path lies beneath the root. The check is on
// the open handle, so nothing can be swapped in between check and use.
void follow_link(SourceEntry::Handle& entry)
{
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT this time, so the handle is on the target and
    // not on the link.
    entry.entry = open_for_reading(entry.path, 0);
    if (!entry.entry.is_valid()) {
        const DWORD error = ::GetLastError();
        if (!is_gone_or_looping(error))
            throw_win32_error(error, "cannot open", entry.route);
        entry.kind = SourceKind::skipped;   // dangling, looping or gone
        return;
    }
    const fs::path resolved = final_path_of(entry.entry.get(), entry.route);
    if (!entry.root->holds(resolved)) {
        entry.entry.reset();
        entry.kind = SourceKind::outside;
        return;
    }
    // From here the entry stands for the target: a folder's children are opened below the resolved
    // path, while route keeps the link's own name for messages.
    entry.path = resolved;
    entry.info = win32_file_info(entry.entry.get(), entry.route);
    entry.kind = kind_of(entry.info);
}

// The next piece of the folder's listing; false at its end.
bool read_listing(SourceFolder::Handle& folder)
{
    folder.listing.resize(LISTING_BYTES);
    // The restart class begins again at the first name; the plain one goes on where the last piece
    // ended.
    const FILE_INFO_BY_HANDLE_CLASS request =
        folder.restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
    if (!::GetFileInformationByHandleEx(folder.folder.get(), request, folder.listing.data(),
                                        static_cast<DWORD>(folder.listing.size()))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_NO_MORE_FILES)
            throw_win32_error(error, "cannot list", folder.route.empty() ? "the drive" : folder.route);
        folder.restart = false;
        folder.listing = {};   // a finished folder holds no memory
        return false;
    }
    folder.restart = false;
    folder.next = 0;
    folder.in_hand = true;
    return true;
}

// A file the copy may not read (a permission, another program's lock) is
// still one of the drive: it is known by its attributes alone (read from
// its folder, no handle), and the copy of it is a SourceError, so the files
// after it are copied.
bool open_unreadable_file(SourceEntry::Handle& entry, DWORD error)
{
    // Only a refusal counts, and only for a plain file: for a folder or link this gives false, and
    // open() then throws the error.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION
        && error != ERROR_LOCK_VIOLATION)
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(entry.path.c_str(), GetFileExInfoStandard, &data)
        || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    entry.info.dwFileAttributes = data.dwFileAttributes;
    entry.info.ftLastWriteTime = data.ftLastWriteTime;
    entry.info.nFileSizeHigh = data.nFileSizeHigh;
    entry.info.nFileSizeLow = data.nFileSizeLow;
    entry.kind = SourceKind::file;
    // A non-empty text marks the entry: readable() in the copier throws it before using the
    // handle. Volume serial and file index are not filled in, so identity() tells nothing about
    // such a file.
    entry.unreadable = win32_error_text(error);
    return true;
}

}  // namespace

bool SourceRoot::holds(const fs::path& path) const
{
    const std::wstring& root = final_path.native();
    const std::wstring& other = path.native();
    const bool separated = !root.empty() && root.back() == L'\\';
    if (other.size() < root.size())
        return false;
    if (other.size() > root.size() && !separated && other[root.size()] != L'\\')
        return false;
    // Only the root's length is compared, ignoring case as Windows names do.
    return ::CompareStringOrdinal(root.data(), static_cast<int>(root.size()), other.data(),
                                  static_cast<int>(root.size()), TRUE) == CSTR_EQUAL;
}

// --- SourceFolder -------------------------------------------------------------

SourceFolder::SourceFolder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
SourceFolder::SourceFolder(SourceFolder&&) noexcept = default;
SourceFolder& SourceFolder::operator=(SourceFolder&&) noexcept = default;
SourceFolder::~SourceFolder() = default;

SourceFolder SourceFolder::open_root(const fs::path& root)
{
    auto handle = std::make_unique<Handle>();
    handle->folder = open_for_reading(root, 0);
    if (!handle->folder.is_valid())
        throw_win32_error(::GetLastError(), "cannot open the drive", root);
    handle->info = win32_file_info(handle->folder.get(), win32_path_text(root));
    // The open succeeds on a plain file too, so the attribute has to be checked.
    if (!(handle->info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw_win32_error(ERROR_DIRECTORY, "cannot open the drive", root);
    // Kept in resolved form because follow_link compares resolved paths with it; a root given
    // through a link would otherwise hold none of them.
    handle->path = final_path_of(handle->folder.get(), win32_path_text(root));
    handle->root = std::make_shared<const SourceRoot>(SourceRoot{handle->path});
    return SourceFolder(std::move(handle));
}

FolderIdentity SourceFolder::identity() const
{
    return win32_file_id(handle_->info);
}

// Only sets flags: the next next_listed() ignores the piece in hand and asks the system from the
// start.
void SourceFolder::rewind()
{
    handle_->restart = true;
    handle_->in_hand = false;
}

// Starts over, so the result is complete even when next_listed() had already taken some names;
// afterwards the listing is at its end.
std::vector<ListedEntry> SourceFolder::list()
{
    rewind();
    std::vector<ListedEntry> entries;
    while (std::optional<ListedEntry> entry = next_listed())
        entries.push_back(std::move(*entry));
    return entries;
}

// Listed through the open folder itself, not through its path.
std::optional<ListedEntry> SourceFolder::next_listed()
{
    Handle& folder = *handle_;
    for (;;) {
        if (!folder.in_hand && !read_listing(folder))
            return std::nullopt;
        const auto* info =
            reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(folder.listing.data() + folder.next);
        // FileNameLength counts bytes, and the name has no terminating null to rely on.
        const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        // Zero marks the last record of the piece. The buffer stays as it is until the next
        // read_listing(), so info is still valid below.
        if (info->NextEntryOffset == 0)
            folder.in_hand = false;
        else
            folder.next += info->NextEntryOffset;
        if (name != L"." && name != L"..")
            return ListedEntry{fs::path(name), listed_kind(info->FileAttributes)};
    }
}

// Asks by path without opening the file; nullopt for a folder, a link or a failed query.
std::optional<std::uint64_t> SourceFolder::size_of(const fs::path& name) const
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW((handle_->path / name).c_str(), GetFileExInfoStandard, &data)
        || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The listing's facts: no change time and no file index without opening.
std::optional<EntryFacts> SourceFolder::facts_of(const fs::path& name) const
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW((handle_->path / name).c_str(), GetFileExInfoStandard, &data)
        || (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return std::nullopt;
    const std::uint64_t size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // The identity is left empty here, while facts() on the opened file fills it, so the two
    // records of one file can differ.
    return EntryFacts{size, win32_time_ns(data.ftLastWriteTime), 0, {}, size};
}

SourceEntry SourceFolder::open(const fs::path& name) const
{
    auto entry = std::make_unique<SourceEntry::Handle>();
    entry->root = handle_->root;
    entry->path = handle_->path / name;
    entry->route = joined(handle_->route, name);
    // Opens a link itself, so that a reparse point is recognised before anything is followed.
    entry->entry = open_for_reading(entry->path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!entry->entry.is_valid()) {
        const DWORD error = ::GetLastError();
        // The order matters: a refused file is kept, a name that is gone is skipped, and what
        // remains, such as a folder with denied access, is thrown.
        if (open_unreadable_file(*entry, error))
            return SourceEntry(std::move(entry));
        if (!is_gone_or_looping(error))
            throw_win32_error(error, "cannot open", entry->route);
        entry->kind = SourceKind::skipped;
        return SourceEntry(std::move(entry));
    }
    entry->info = win32_file_info(entry->entry.get(), entry->route);
    if (entry->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        follow_link(*entry);
    else
        entry->kind = kind_of(entry->info);
    return SourceEntry(std::move(entry));
}

// --- SourceEntry --------------------------------------------------------------

SourceEntry::SourceEntry(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
SourceEntry::SourceEntry(SourceEntry&&) noexcept = default;
SourceEntry& SourceEntry::operator=(SourceEntry&&) noexcept = default;
SourceEntry::~SourceEntry() = default;

SourceKind SourceEntry::kind() const
{
    return handle_->kind;
}

// After a followed link this is the target's identity, so a folder reached by two ways gives the
// same value.
FolderIdentity SourceEntry::identity() const
{
    return win32_file_id(handle_->info);
}

// Taken from the information read at open(); later changes to the file do not show here.
EntryFacts SourceEntry::facts() const
{
    const BY_HANDLE_FILE_INFORMATION& info = handle_->info;
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return EntryFacts{size, win32_time_ns(info.ftLastWriteTime), 0, win32_file_id(info), size};
}

// What the ext drivers for Windows tell: no inode generation, so a record
// never vouches for a drive file here and the bytes decide.
copy_policy::FileIdentity SourceEntry::file_identity() const
{
    const BY_HANDLE_FILE_INFORMATION& info = handle_->info;
    copy_policy::FileIdentity identity;
    identity.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    identity.modified_ns = win32_time_ns(info.ftLastWriteTime);
    identity.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.born_ns = win32_time_ns(info.ftCreationTime);
    return identity;
}

SourceFolder SourceEntry::open_folder() const
{
    auto folder = std::make_unique<SourceFolder::Handle>();
    folder->root = handle_->root;
    folder->path = handle_->path;
    folder->route = handle_->route;
    folder->info = handle_->info;
    HANDLE copy = INVALID_HANDLE_VALUE;
    // The duplicate refers to the same open object, so the folder stays pinned after the entry is
    // gone. Folders made from one entry therefore share a single listing position, which list()
    // resets before reading.
    if (!::DuplicateHandle(::GetCurrentProcess(), handle_->entry.get(), ::GetCurrentProcess(), &copy,
                           0, FALSE, DUPLICATE_SAME_ACCESS))
        throw_win32_error(::GetLastError(), "cannot open folder", handle_->route);
    folder->folder = Win32Handle(copy);
    return SourceFolder(std::move(folder));
}
