#include "platform/linux/beneath.h"

#include "platform/linux/beneath_by_steps.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Set once openat2 is refused: a seccomp filter (systemd's RestrictSUIDSGID=
// answers it with ENOSYS, older container runtimes with EPERM) holds for the
// whole process.
std::atomic<bool> openat2_refused {false};

int openat2_beneath(int dir, const std::string& path, bool cross_mounts = false)
{
    if (openat2_refused.load(std::memory_order_relaxed))
        return open_beneath_by_steps(dir, path, cross_mounts);
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (cross_mounts ? 0 : RESOLVE_NO_XDEV);
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
            openat2_refused.store(true, std::memory_order_relaxed);
            return open_beneath_by_steps(dir, path, cross_mounts);
        }
        // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
        if (fd >= 0 || errno != EAGAIN || attempt == 8)
            return static_cast<int>(fd);
    }
}

std::string joined(const std::string& route, const std::string& name)
{
    return route.empty() ? name : route + "/" + name;
}

}  // namespace

int open_beneath(int root, int dir, const std::string& route, const std::string& name,
                 bool* other_mount)
{
    int fd = openat2_beneath(dir, name);
    // EXDEV: the link climbs above `dir`, or a mount is in the way.
    if (fd < 0 && errno == EXDEV)
        fd = openat2_beneath(root, joined(route, name));
    if (fd >= 0 || errno != EXDEV)
        return fd;
    // Beneath the root once mounts may be crossed: it is a mount in the way.
    const int crossing = openat2_beneath(root, joined(route, name), true);
    if (crossing >= 0) {
        ::close(crossing);
        if (other_mount)
            *other_mount = true;
    }
    errno = EXDEV;
    return -1;
}
