#include "platform/linux/beneath.h"

#include "platform/linux/descriptor.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace {

std::atomic<bool> openat2_usable{true};

constexpr int MAX_LINKS = 40;   // as the kernel's own limit

int openat2_beneath(int dir, const std::string& path)
{
    open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
        // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
        if (fd >= 0 || errno != EAGAIN || attempt == 8)
            return static_cast<int>(fd);
    }
}

std::deque<std::string> components(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool read_link(int fd, std::string& target)
{
    std::vector<char> buffer(4096);
    ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        if (n >= 0)
            errno = ENAMETOOLONG;
        return false;
    }
    target.assign(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

// Walks `path` from `root` one component at a time, never following a link
// without looking at it: a link's target is spliced into the rest of the
// path, and ".." above the root or an absolute target means outside.
int resolve_by_hand(int root, const std::string& path)
{
    std::deque<std::string> todo = components(path);
    std::vector<Descriptor> folders;   // below the root, along the way
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.front();
        todo.pop_front();
        if (part == ".")
            continue;
        if (part == "..") {
            if (folders.empty()) {
                errno = EXDEV;
                return -1;
            }
            folders.pop_back();
            continue;
        }
        const int base = folders.empty() ? root : folders.back().get();
        Descriptor next(::openat(base, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!next.valid() || ::fstat(next.get(), &info) != 0)
            return -1;
        if (S_ISLNK(info.st_mode)) {
            std::string target;
            if (++links > MAX_LINKS) {
                errno = ELOOP;
                return -1;
            }
            if (!read_link(next.get(), target))
                return -1;
            if (!target.empty() && target.front() == '/') {
                errno = EXDEV;
                return -1;
            }
            std::deque<std::string> spliced = components(target);
            todo.insert(todo.begin(), spliced.begin(), spliced.end());
            continue;
        }
        if (!todo.empty() && !S_ISDIR(info.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        folders.push_back(std::move(next));
    }
    if (folders.empty())
        return ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    return folders.back().release();
}

std::string joined(const std::string& route, const std::string& name)
{
    return route.empty() ? name : route + "/" + name;
}

}  // namespace

int open_beneath(int root, int dir, const std::string& route, const std::string& name)
{
    if (openat2_usable) {
        int fd = openat2_beneath(dir, name);
        // EXDEV: the link climbs above `dir`; it may still stay in the root.
        if (fd < 0 && errno == EXDEV)
            fd = openat2_beneath(root, joined(route, name));
        if (fd >= 0 || errno != ENOSYS)
            return fd;
        openat2_usable = false;
    }
    Descriptor plain(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!plain.valid() || ::fstat(plain.get(), &info) != 0)
        return -1;
    if (!S_ISLNK(info.st_mode))
        return plain.release();
    return resolve_by_hand(root, joined(route, name));
}

void use_openat2_for_tests(bool use)
{
    openat2_usable = use;
}
