#include "platform/linux/linux_destination.h"

#include "platform/linux/beneath_by_steps.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace {

// The folder at `route` beneath `root`, no link followed on the way.
Descriptor open_folder_beneath(int root, const std::string& route)
{
    if (route.empty())
        return Descriptor(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, root, route.c_str(), &how, sizeof how));
    // Refused by a seccomp filter (systemd's RestrictSUIDSGID=): name by name.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        return Descriptor(open_folder_by_steps(root, route));
    return Descriptor(fd);
}

}  // namespace

// The temporaries list's leftovers and its file on Linux: the leftover's
// folder opened beneath the destination (held locked), no link followed on
// the way; the list written with fdatasync, and replaced with a rename
// whose folder is flushed.

// False when the leftover may still stand: its folder or the file cannot be
// looked at, or its removal failed.
bool LinuxDestination::remove_leftover(const std::string& folder, const std::string& name)
{
    const Descriptor dir = open_folder_beneath(tree.root().get(), folder);
    if (!dir.valid())
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV;
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode))
        return true;   // not a temporary of ours: never removed
    return ::unlinkat(dir.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

std::string LinuxDestination::read_list(const fs::path& file)
{
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

void LinuxDestination::write_list(const fs::path& file, const std::string& text, bool append)
{
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    const fs::path target = append ? file : fs::path(file.native() + ".new");
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    Descriptor fd(::open(target.c_str(), flags, 0600));
    if (!fd.valid())
        fail_with(errno, "cannot write the list of temporaries " + file.string());
    errno = 0;
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())
        || ::fdatasync(fd.get()) != 0)
        fail_with(errno ? errno : EIO, "cannot write the list of temporaries " + file.string());
    if (append)
        return;
    const Descriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::rename(target.c_str(), file.c_str()) != 0 || !folder.valid() || ::fsync(folder.get()) != 0)
        fail_with(errno ? errno : EIO, "cannot write the list of temporaries " + file.string());
}
