#include "platform/linux/temporaries_list.h"

#include "platform/linux/destination_tree.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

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
    return Descriptor(static_cast<int>(::syscall(SYS_openat2, root, route.c_str(), &how, sizeof how)));
}

}  // namespace

TemporariesList::TemporariesList(fs::path file)
    : file_(std::move(file))
{
}

void TemporariesList::remove_leftovers(int root)
{
    std::ifstream in(file_, std::ios::binary);
    if (file_.empty() || !in)
        return;   // nothing was left: no list, or an empty one
    std::vector<std::string> kept;   // still there: tried again next time
    for (std::string line; std::getline(in, line);) {
        const std::string route = temporaries_format::route_of(line);
        const auto [folder, name] = temporaries_format::split(route);
        if (!temporaries_format::looks_like_temporary(name))
            continue;
        if (!remove_leftover(root, folder, name))
            kept.push_back(route);
    }
    in.close();
    write(kept, false);
}

// False when the leftover may still stand: its folder or the file cannot be
// looked at, or its removal failed.
bool TemporariesList::remove_leftover(int root, const std::string& folder, const std::string& name)
{
    const Descriptor dir = open_folder_beneath(root, folder);
    if (!dir.valid())
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EXDEV;
    struct stat info {};
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISREG(info.st_mode))
        return true;   // not a temporary of ours: never removed
    return ::unlinkat(dir.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

std::string TemporariesList::reserve(const DestinationFolder& folder)
{
    return names_.reserve(folder.route, [this](const std::vector<std::string>& routes, bool replace) {
        write(routes, !replace);
    });
}

void TemporariesList::release(const DestinationFolder& folder, const std::string& name)
{
    names_.release(joined_route(folder.route, name));
}

void TemporariesList::compact()
{
    if (const std::optional<std::vector<std::string>> in_hand = names_.settle())
        write(*in_hand, false);
}

// Written and flushed before the names are used; a list that cannot be
// written stops the copy, since a crash would then leave files nobody
// removes. A whole list replaces the old one at once (a crash in between
// leaves the one or the other, never neither).
void TemporariesList::write(const std::vector<std::string>& routes, bool append)
{
    if (file_.empty())
        return;
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    const fs::path target = append ? file_ : fs::path(file_.native() + ".new");
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    Descriptor fd(::open(target.c_str(), flags, 0600));
    if (!fd.valid())
        fail_with(errno, "cannot write the list of temporaries " + file_.string());
    std::string text;
    for (const std::string& route : routes)
        text += temporaries_format::line_of(route) + '\n';
    errno = 0;
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())
        || ::fdatasync(fd.get()) != 0)
        fail_with(errno ? errno : EIO, "cannot write the list of temporaries " + file_.string());
    if (append)
        return;
    const Descriptor folder(::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (::rename(target.c_str(), file_.c_str()) != 0 || !folder.valid() || ::fsync(folder.get()) != 0)
        fail_with(errno ? errno : EIO, "cannot write the list of temporaries " + file_.string());
}
