#include "platform/linux/destination_tree.h"

#include "copy/file_copier.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace {

constexpr long SMB2_MAGIC = 0xFE534D42;   // not in every linux/magic.h

// An inode number is unique only within its file system, so the device is part of the identity.
FolderIdentity identity_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::int64_t nanoseconds(const timespec& time)
{
    return copy_policy::clamped_ns(time.tv_sec, time.tv_nsec);
}

DestinationFileSystem traits_of(int fd)
{
    DestinationFileSystem traits;
    struct statfs info {};
    // When the file system cannot be asked, the defaults stand: exact times, no flush of each
    // file, not in memory.
    if (::fstatfs(fd, &info) != 0)
        return traits;
    switch (static_cast<long>(info.f_type)) {
    case FUSE_SUPER_MAGIC:
        // The daemon's file system is unknown: FAT's two seconds covers all.
        traits.flush_each_file = true;
        traits.time_window_ns = copy_policy::FAT_TIMES;
        break;
    case NFS_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_MAGIC:
    case SMB_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC:
    case V9FS_MAGIC:
        traits.flush_each_file = true;
        traits.time_window_ns = copy_policy::FAT_TIMES;
        break;
    case MSDOS_SUPER_MAGIC:
        traits.time_window_ns = copy_policy::FAT_TIMES;
        break;
    case EXFAT_SUPER_MAGIC:
        traits.time_window_ns = copy_policy::EXFAT_TIMES;
        break;
    case TMPFS_MAGIC:
        traits.in_memory = "tmpfs";
        break;
    case RAMFS_MAGIC:
        traits.in_memory = "ramfs";
        break;
    default:
        break;
    }
    return traits;
}

std::shared_ptr<DestinationFolder> folder_of(Descriptor fd, std::string route,
                                             const std::string& subject)
{
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        fail_with(errno, "cannot test " + subject);
    auto folder = std::make_shared<DestinationFolder>();
    folder->fd = std::move(fd);
    folder->route = std::move(route);
    folder->identity = identity_of(info);
    folder->device = info.st_dev;
    return folder;
}

}  // namespace

DestinationTree::DestinationTree(fs::path path) : path_(std::move(path))
{
    Descriptor fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            throw CopyError(CopyFailure::Code::NoConvertMissing, {path_.string()},
                            "The NoConvert folder " + path_.string()
                            + " does not exist (a disk not mounted?); nothing was copied.");
        fail_with(errno, "cannot open the NoConvert folder " + path_.string());
    }
    // The folder itself carries the lock: no file of ours in it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw CopyError(CopyFailure::Code::AnotherCopyRunning, {path_.string()},
                            "Another copy into " + path_.string() + " is running; this one stopped.");
        fail_with(errno, "cannot lock " + path_.string());
    }
    root_ = folder_of(std::move(fd), "", path_.string());
    note_file_system(root_);
}

bool DestinationTree::in_place() const
{
    // Looks the path up afresh and compares it with the folder opened at the start: false once
    // another folder, or none, stands at the path.
    return folder_identity(path_) == std::optional<FolderIdentity>(root_->identity);
}

std::shared_ptr<DestinationFolder> DestinationTree::parent_of(const DestinationFolder& folder,
                                                             const FolderIdentity& above)
{
    Descriptor fd(::openat(folder.fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        fail_with(errno, "cannot open the folder above " + folder.route);
    const std::size_t cut = folder.route.rfind('/');
    std::string route = cut == std::string::npos ? "" : folder.route.substr(0, cut);
    std::shared_ptr<DestinationFolder> parent = folder_of(std::move(fd), route, route);
    if (parent->identity != above)
        throw CopyError(CopyFailure::Code::FolderMoved, {folder.route},
                        "The folder " + folder.route
                        + " of NoConvert was moved during the copy; nothing more was copied.");
    return parent;
}

Standing DestinationTree::find(const DestinationFolder& folder, const std::string& name) const
{
    struct stat info {};
    if (::fstatat(folder.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return {};
        fail_with(errno, "cannot test " + joined_route(folder.route, name) + " in NoConvert");
    }
    Standing there;
    there.kind = S_ISREG(info.st_mode) ? Standing::Kind::file
        : S_ISDIR(info.st_mode)        ? Standing::Kind::folder
                                       : Standing::Kind::other;
    there.facts = {static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim)};
    there.identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return there;
}

bool DestinationTree::accepts(const DestinationFolder& folder, const std::string& name) const
{
    // The trial folder must go again at once, or it would stay in the destination as an empty
    // folder; a failed removal therefore ends in an exception.
    if (::mkdirat(folder.fd.get(), name.c_str(), 0700) == 0) {
        if (::unlinkat(folder.fd.get(), name.c_str(), AT_REMOVEDIR) != 0)
            fail_with(errno, "cannot remove the trial folder " + joined_route(folder.route, name) + " in NoConvert");
        return true;
    }
    switch (errno) {
    case EEXIST:
        return true;
    // How file systems refuse a name: a character or byte they do not hold
    // (exFAT through FUSE says ENOENT, NTFS-3G EINVAL or EILSEQ), or its
    // length.
    case EINVAL:
    case EILSEQ:
    case ENAMETOOLONG:
    case ENOENT:
        return false;
    default:
        fail_with(errno, "cannot try the name " + joined_route(folder.route, name) + " in NoConvert");
    }
}

const DestinationFileSystem& DestinationTree::file_system(dev_t device) const
{
    return file_systems_.at(device);
}

std::shared_ptr<DestinationFolder> DestinationTree::open_folder(const DestinationFolder& parent,
                                                                const std::string& name,
                                                                bool create)
{
    const std::string route = joined_route(parent.route, name);
    if (create) {
        if (::mkdirat(parent.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            fail_with(errno, "cannot create the folder " + route + " in NoConvert");
        // Its name must outlast a crash where each file's data is flushed alone.
        if (file_system(parent.device).flush_each_file && ::fsync(parent.fd.get()) != 0)
            fail_with(errno, "cannot flush " + parent.route + " in NoConvert");
    }
    Descriptor fd(::openat(parent.fd.get(), name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOTDIR || errno == ELOOP)
            return nullptr;
        fail_with(errno, "cannot open the folder " + route + " in NoConvert");
    }
    std::shared_ptr<DestinationFolder> folder = folder_of(std::move(fd), route, route);
    note_file_system(folder);
    return folder;
}

// A file system mounted inside the destination is flushed too.
void DestinationTree::note_file_system(const std::shared_ptr<DestinationFolder>& folder)
{
    // The first folder seen on a device stands for it from then on, and the record keeps that
    // folder's descriptor open after the copy has left it.
    if (file_systems_.count(folder->device))
        return;
    DestinationFileSystem traits = traits_of(folder->fd.get());
    traits.folder = folder;
    file_systems_.emplace(folder->device, std::move(traits));
}
