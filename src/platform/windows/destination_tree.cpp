#include "platform/windows/destination_tree.h"

#include "copy/file_copier.h"

#include <cstring>
#include <cwchar>

namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The volume's time resolution, by the name of its file system.
std::int64_t time_window_of(HANDLE folder)
{
    wchar_t name[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, name,
                                         MAX_PATH + 1))
        return copy_policy::FAT_TIMES;   // unknown: the coarsest in use
    if (std::wcscmp(name, L"exFAT") == 0)
        return copy_policy::EXFAT_TIMES;
    // Three characters only, so "FAT32" matches as well as "FAT".
    if (std::wcsncmp(name, L"FAT", 3) == 0)
        return copy_policy::FAT_TIMES;
    return copy_policy::EXACT_TIMES;   // NTFS, ReFS: the file time's own 100 ns
}

// Answers that mean a folder cannot be flushed here at all. flush_names returns false for them and
// throws for the rest, such as a device error.
bool is_not_allowed(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION
        || error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED
        || error == ERROR_INVALID_HANDLE;
}

}  // namespace

fs::path child_path(const DestinationFolder& folder, const std::string& name)
{
    return folder.path / win32_route_path(name);
}

DestinationTree::DestinationTree(const fs::path& path)
    : text_(win32_path_text(path))
{
    auto root = std::make_shared<DestinationFolder>();
    root->path = win32_long_path(path);
    pin_ = Win32Handle(::CreateFileW(root->path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!pin_.is_valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            throw CopyError(CopyFailure::Code::NoConvertMissing, {text_},
                            "The NoConvert folder " + text_
                            + " does not exist (a disk not mounted?); nothing was copied.");
        throw_win32_error(error, "cannot open the NoConvert folder", text_);
    }
    const BY_HANDLE_FILE_INFORMATION info = win32_file_info(pin_.get(), text_);
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        throw_win32_error(ERROR_DIRECTORY, "cannot open the NoConvert folder", text_);
    root->identity = win32_file_id(info);
    lock(root->identity);
    time_window_ns_ = time_window_of(pin_.get());
    root_ = std::move(root);
}

// One copier per destination folder at a time, in every process of the
// session: a named kernel object keyed by the folder's file ID. It puts no
// file in the folder and goes with its last handle, also when a process dies.
void DestinationTree::lock(const FolderIdentity& identity)
{
    // The longest name takes 56 characters: 23 of fixed prefix, two numbers of up to 16 hex digits
    // and the dash between them.
    wchar_t name[96];
    std::swprintf(name, 96, L"Local\\velm-tarrow-copy-%llx-%llx",
                  static_cast<unsigned long long>(identity.first),
                  static_cast<unsigned long long>(identity.second));
    // The mutex is neither owned nor waited for: its existence is the lock, which therefore lasts
    // as long as the handle is kept.
    Win32Handle mutex(::CreateMutexW(nullptr, FALSE, name));
    if (!mutex.is_valid())
        throw_win32_error(::GetLastError(), "cannot lock", text_);
    // CreateMutexW returns a valid handle for an existing name as well; just the last error tells
    // the two apart, so no other system call may come between.
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        throw CopyError(CopyFailure::Code::AnotherCopyRunning, {text_},
                        "Another copy into " + text_ + " is running; this one stopped.");
    lock_ = std::move(mutex);
}

bool DestinationTree::in_place() const
{
    // Identifies the path afresh. A path that yields no identity compares unequal, so a vanished
    // root gives false.
    return folder_identity(root_->path) == std::optional<FolderIdentity>(root_->identity);
}

std::shared_ptr<DestinationFolder> DestinationTree::parent_of(const DestinationFolder& folder,
                                                             const FolderIdentity& above) const
{
    auto parent = std::make_shared<DestinationFolder>();
    parent->path = folder.path.parent_path();
    const std::size_t cut = folder.route.rfind('/');
    parent->route = cut == std::string::npos ? "" : folder.route.substr(0, cut);
    parent->identity = above;
    if (folder_identity(folder.path) != std::optional<FolderIdentity>(folder.identity)
        || folder_identity(parent->path) != std::optional<FolderIdentity>(parent->identity))
        throw CopyError("The folder " + folder.route
                        + " of NoConvert was moved during the copy; nothing more was copied.");
    return parent;
}

Standing DestinationTree::find(const DestinationFolder& folder, const std::string& name) const
{
    // Attribute access only: a file held open without sharing is still seen.
    const Win32Handle handle(::CreateFileW(child_path(folder, name).c_str(), FILE_READ_ATTRIBUTES,
                                           SHARE_ALL, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
    const std::string route = joined_route(folder.route, name);
    if (!handle.is_valid()) {
        const DWORD error = ::GetLastError();
        // Absence of the entry itself is an ordinary answer, a default Standing. A missing parent
        // gives ERROR_PATH_NOT_FOUND instead and throws.
        if (error == ERROR_FILE_NOT_FOUND)
            return {};
        throw_win32_error(error, "cannot test", route + " in NoConvert");
    }
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    // ChangeTime comes from FileBasicInfo and the size from FileStandardInfo, hence two queries.
    // They and the identity below use one handle, so all describe the same entry even if its name
    // is reused meanwhile.
    if (!::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)
        || !::GetFileInformationByHandleEx(handle.get(), FileStandardInfo, &standard, sizeof standard))
        throw_win32_error(::GetLastError(), "cannot test", route + " in NoConvert");
    Standing there;
    const DWORD attributes = basic.FileAttributes;
    // The reparse test comes first: a junction or directory link also carries the directory
    // attribute and would otherwise pass for a real folder.
    there.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Standing::Kind::other
        : (attributes & FILE_ATTRIBUTE_DIRECTORY)            ? Standing::Kind::folder
                                                             : Standing::Kind::file;
    auto time_of = [](const LARGE_INTEGER& time) {
        FILETIME file_time{time.LowPart, static_cast<DWORD>(time.HighPart)};
        return win32_time_ns(file_time);
    };
    // ChangeTime also moves when an entry's attributes or name change, which LastWriteTime does
    // not show.
    there.facts = {static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                   time_of(basic.LastWriteTime), time_of(basic.ChangeTime)};
    there.identity = win32_file_id(win32_file_info(handle.get(), route));
    return there;
}

bool DestinationTree::accepts(const DestinationFolder& folder, const std::string& name) const
{
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr(":?\\*\"<>|", c) != nullptr)
            return false;
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return false;
    const fs::path path = child_path(folder, name);
    if (::CreateDirectoryW(path.c_str(), nullptr)) {
        if (!::RemoveDirectoryW(path.c_str()))
            throw_win32_error(::GetLastError(), "cannot remove the trial folder",
                              joined_route(folder.route, name) + " in NoConvert");
        return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
        return true;
    // How the system refuses a name in a folder that stands: a character or
    // its length (Wine on a Linux file system answers a name past 255 bytes
    // with "file not found").
    if (error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BAD_PATHNAME
        || error == ERROR_DIRECTORY || error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
        return false;
    throw_win32_error(error, "cannot try the name", joined_route(folder.route, name) + " in NoConvert");
}

bool DestinationTree::flush_names(const DestinationFolder& folder) const
{
    // FlushFileBuffers needs a handle with write access, for a folder too.
    const Win32Handle handle(::CreateFileW(folder.path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.is_valid()) {
        const DWORD error = ::GetLastError();
        if (is_not_allowed(error))
            return false;
        throw_win32_error(error, "cannot flush", folder.route + " in NoConvert");
    }
    if (!::FlushFileBuffers(handle.get())) {
        const DWORD error = ::GetLastError();
        if (is_not_allowed(error))
            return false;
        throw_win32_error(error, "cannot flush", folder.route + " in NoConvert");
    }
    return true;
}

// Never through a link: only what stands here, a real folder, is used.
// Null when the name turned out to hold something else.
std::shared_ptr<DestinationFolder> DestinationTree::made_folder(const DestinationFolder& parent,
                                                                const std::string& name,
                                                                bool create)
{
    const std::string route = joined_route(parent.route, name);
    const fs::path path = child_path(parent, name);
    if (create) {
        if (!::CreateDirectoryW(path.c_str(), nullptr)) {
            const DWORD error = ::GetLastError();
            // An entry already there is no failure yet; find below tells whether it is a folder.
            if (error != ERROR_ALREADY_EXISTS)
                throw_win32_error(error, "cannot create the folder", route + " in NoConvert");
        }
        // Each file's data is flushed alone: its folder's name must outlast
        // a crash as well.
        flush_names(parent);
    }
    // Looked up even after a successful creation: the identity kept for later comparisons must be
    // that of the entry now standing there.
    const Standing there = find(parent, name);
    if (there.kind != Standing::Kind::folder)
        return nullptr;
    auto folder = std::make_shared<DestinationFolder>();
    folder->path = path;
    folder->route = route;
    folder->identity = there.identity;
    return folder;
}
