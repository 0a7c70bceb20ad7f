#include "platform/linux/beneath_by_steps.h"

#include "platform/linux/descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

namespace {

// As the kernel's path walk: more links than this in one path is a loop.
constexpr int MAX_LINKS = 40;

struct Place {
    Descriptor fd;
    mode_t mode = 0;
    std::uint64_t mount = 0;   // the mount id, or the device where it is not told
};

std::optional<Place> place_of(int fd)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &info) != 0)
        return std::nullopt;
    Place place;
    place.mode = info.stx_mode;
    place.mount = (info.stx_mask & STATX_MNT_ID)
        ? info.stx_mnt_id
        : (std::uint64_t(info.stx_dev_major) << 32 | info.stx_dev_minor);
    return place;
}

void put_in_front(std::deque<std::string>& names, const std::string& path)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        const std::string::size_type end = std::min(path.find('/', start), path.size());
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    names.insert(names.begin(), parts.begin(), parts.end());
}

int failed(int error)
{
    errno = error;
    return -1;
}

std::optional<std::string> link_text(int fd)
{
    std::string text(4096, '\0');
    const ssize_t got = ::readlinkat(fd, "", text.data(), text.size());
    if (got < 0 || static_cast<std::size_t>(got) >= text.size())
        return std::nullopt;
    text.resize(static_cast<std::size_t>(got));
    return text;
}

}  // namespace

int open_beneath_by_steps(int dir, const std::string& path, bool cross_mounts)
{
    if (!path.empty() && path.front() == '/')
        return failed(EXDEV);
    std::vector<Place> held;   // from `dir` down to where the walk is
    {
        Descriptor start(::openat(dir, ".", O_PATH | O_CLOEXEC));
        std::optional<Place> place = start.valid() ? place_of(start.get()) : std::nullopt;
        if (!place)
            return -1;
        place->fd = std::move(start);
        held.push_back(std::move(*place));
    }
    std::deque<std::string> names;
    put_in_front(names, path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (held.size() == 1)
                return failed(EXDEV);
            held.pop_back();
            continue;
        }
        if (!S_ISDIR(held.back().mode))
            return failed(ENOTDIR);
        Descriptor fd(::openat(held.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        std::optional<Place> place = fd.valid() ? place_of(fd.get()) : std::nullopt;
        if (!place)
            return -1;
        if (!cross_mounts && place->mount != held.front().mount)
            return failed(EXDEV);
        if (S_ISLNK(place->mode)) {
            const std::optional<std::string> target = link_text(fd.get());
            if (++links > MAX_LINKS)
                return failed(ELOOP);
            if (!target || target->empty())
                return failed(ENOENT);
            if (target->front() == '/')
                return failed(EXDEV);
            put_in_front(names, *target);
            continue;
        }
        place->fd = std::move(fd);
        held.push_back(std::move(*place));
    }
    if (held.size() == 1)
        return ::fcntl(held.front().fd.get(), F_DUPFD_CLOEXEC, 0);
    return held.back().fd.release();
}

int open_folder_by_steps(int dir, const std::string& route)
{
    std::deque<std::string> names;
    put_in_front(names, route);
    Descriptor folder(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : names) {
        if (!folder.valid())
            return -1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
            return failed(EXDEV);
        folder = Descriptor(::openat(folder.get(), name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder.release();
}
