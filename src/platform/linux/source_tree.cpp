#include "copy/file_copier.h"

#include "platform/linux/beneath.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/source_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace fs = std::filesystem;

namespace {

FolderIdentity identity_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Held to what 64 bits of nanoseconds count, as every time the copy weighs.
std::int64_t nanoseconds_of(const timespec& time)
{
    return copy_policy::clamped_ns(time.tv_sec, time.tv_nsec);
}

EntryFacts facts_of_stat(const struct stat& info)
{
    // st_blocks counts units of 512 bytes on Linux, whatever the file system's block size: 8
    // blocks are 4096 bytes on the drive, even for a sparse file with a far larger st_size.
    return EntryFacts{static_cast<std::uint64_t>(info.st_size), nanoseconds_of(info.st_mtim),
                      nanoseconds_of(info.st_ctim), identity_of(info),
                      static_cast<std::uint64_t>(info.st_blocks) * 512};
}

SourceKind kind_of(const struct stat& info)
{
    if (S_ISREG(info.st_mode))
        return SourceKind::file;
    if (S_ISDIR(info.st_mode))
        return SourceKind::folder;
    return SourceKind::skipped;
}

SourceKind listed_kind(unsigned char type)
{
    switch (type) {
    case DT_REG: return SourceKind::file;
    case DT_DIR: return SourceKind::folder;
    // The listing tells neither what a link leads to nor, on some file systems, any type at all;
    // open() settles both.
    case DT_LNK:
    case DT_UNKNOWN: return SourceKind::unresolved;
    default: return SourceKind::skipped;
    }
}

std::string joined(const std::string& route, const std::string& name)
{
    return route.empty() ? name : route + "/" + name;
}

std::unique_ptr<SourceFolder::Handle> folder_handle(std::shared_ptr<const SourceRoot> root,
                                                    Descriptor fd, std::string route)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail_with(errno, "cannot test " + route);
    auto handle = std::make_unique<SourceFolder::Handle>();
    // On failure fdopendir() leaves the descriptor with `fd`, which still closes it. On success
    // closedir() will close it, so `fd` must let go afterwards or it would be closed twice.
    handle->dir = ::fdopendir(fd.get());
    if (!handle->dir)
        fail_with(errno, "cannot list " + route);
    fd.release();   // the stream owns it now
    handle->root = std::move(root);
    handle->route = std::move(route);
    handle->identity = identity_of(info);
    return handle;
}

bool is_dot_or_dot_dot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

// ---- SourceFolder ---------------------------------------------------------

SourceFolder::SourceFolder(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
SourceFolder::SourceFolder(SourceFolder&&) noexcept = default;
SourceFolder& SourceFolder::operator=(SourceFolder&&) noexcept = default;
SourceFolder::~SourceFolder() = default;

SourceFolder SourceFolder::open_root(const fs::path& root)
{
    Descriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        fail_with(errno, "cannot open the drive " + root.string());
    auto shared = std::make_shared<SourceRoot>();
    // The listing stream takes over `fd` itself, so the shared root needs a descriptor of its own.
    shared->fd = Descriptor(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!shared->fd.valid())
        fail_with(errno, "cannot open the drive " + root.string());
    return SourceFolder(folder_handle(std::move(shared), std::move(fd), ""));
}

FolderIdentity SourceFolder::identity() const
{
    return handle_->identity;
}

void SourceFolder::rewind()
{
    ::rewinddir(handle_->dir);
}

std::vector<ListedEntry> SourceFolder::list()
{
    // Makes the result whole even after some next_listed() calls. The stream is left at its end,
    // so next_listed() then gives nothing until rewind() is called.
    rewind();
    std::vector<ListedEntry> entries;
    while (std::optional<ListedEntry> entry = next_listed())
        entries.push_back(std::move(*entry));
    return entries;
}

std::optional<ListedEntry> SourceFolder::next_listed()
{
    for (;;) {
        // readdir() returns null both at the end and on an error, and only errno tells them apart;
        // a value left from an earlier call would look like a failure.
        errno = 0;
        const dirent* entry = ::readdir(handle_->dir);
        if (!entry) {
            if (errno)
                fail_with(errno, "cannot list " + handle_->route);
            return std::nullopt;
        }
        if (!is_dot_or_dot_dot(entry->d_name))
            return ListedEntry{fs::path(entry->d_name), listed_kind(entry->d_type)};
    }
}

std::optional<std::uint64_t> SourceFolder::size_of(const fs::path& name) const
{
    struct stat info {};
    // A link is tested itself, not its target, so links, folders, missing names and failed tests
    // all give no size.
    if (::fstatat(handle_->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<EntryFacts> SourceFolder::facts_of(const fs::path& name) const
{
    struct stat info {};
    if (::fstatat(handle_->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return facts_of_stat(info);
}

SourceEntry SourceFolder::open(const fs::path& name) const
{
    auto entry = std::make_unique<SourceEntry::Handle>();
    entry->root = handle_->root;
    entry->route = joined(handle_->route, name.native());
    bool other_mount = false;
    int fd = open_beneath(handle_->root->fd.get(), handle_->fd(), handle_->route, name.native(),
                          &other_mount);
    if (fd < 0) {
        // EXDEV stands for two cases here, and only `other_mount` tells them apart.
        if (errno == EXDEV)
            entry->kind = other_mount ? SourceKind::covered : SourceKind::outside;
        else if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR)
            entry->kind = SourceKind::skipped;   // dangling, looping or gone
        else
            fail_with(errno, "cannot open " + entry->route);
        // This entry has no opened object and a zeroed stat, so identity() and facts() describe
        // nothing real: look at kind() first.
        return SourceEntry(std::move(entry));
    }
    entry->fd = Descriptor(fd);
    if (::fstat(fd, &entry->info) != 0)
        fail_with(errno, "cannot test " + entry->route);
    // Judged from the opened object, so a name listed as unresolved gets its actual kind here.
    entry->kind = kind_of(entry->info);
    return SourceEntry(std::move(entry));
}

// ---- SourceEntry ----------------------------------------------------------

SourceEntry::SourceEntry(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
SourceEntry::SourceEntry(SourceEntry&&) noexcept = default;
SourceEntry& SourceEntry::operator=(SourceEntry&&) noexcept = default;
SourceEntry::~SourceEntry() = default;

SourceKind SourceEntry::kind() const
{
    return handle_->kind;
}

FolderIdentity SourceEntry::identity() const
{
    return identity_of(handle_->info);
}

// These are the facts as they stood at open(); later changes to the file do not show.
EntryFacts SourceEntry::facts() const
{
    return facts_of_stat(handle_->info);
}

copy_policy::FileIdentity SourceEntry::file_identity() const
{
    // Opened for reading through the entry's own descriptor (the very file
    // tested): the generation is not told through an O_PATH descriptor.
    const Descriptor readable(::open(("/proc/self/fd/" + std::to_string(handle_->fd.get())).c_str(),
                                     O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!readable.valid())
        return {};   // nothing told: the bytes decide
    copy_policy::FileIdentity identity = drive_identity_of(readable.get());
    if (identity.inode != static_cast<std::uint64_t>(handle_->info.st_ino))
        return {};
    return identity;
}

// Needs an entry whose kind() is folder, since "." cannot be opened below anything else. The entry
// keeps its own descriptor and stays usable.
SourceFolder SourceEntry::open_folder() const
{
    // Through the entry's own descriptor: the same folder that was tested.
    Descriptor fd(::openat(handle_->fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        fail_with(errno, "cannot open folder " + handle_->route);
    return SourceFolder(folder_handle(handle_->root, std::move(fd), handle_->route));
}
