#include "platform/linux/temporaries_list.h"

#include "platform/linux/destination_tree.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Names listed at a time: one flush of the list covers several copies.
constexpr std::size_t NAMES_PER_FLUSH = 16;

std::string escaped(const std::string& route)
{
    std::string out;
    for (char c : route) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string unescaped(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[i + 1] == 'n' ? '\n' : line[i + 1];
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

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

bool looks_like_temporary(const std::string& name)
{
    return name.size() == 27 && name.compare(0, 6, ".velm-") == 0
        && name.compare(22, 5, ".part") == 0;
}

TemporariesList::TemporariesList(fs::path file)
    : file_(std::move(file)), random_(std::random_device{}())
{
}

void TemporariesList::remove_leftovers(int root)
{
    std::ifstream in(file_, std::ios::binary);
    if (file_.empty() || !in)
        return;   // nothing was left: no list, or an empty one
    for (std::string line; std::getline(in, line);) {
        const std::string route = unescaped(line);
        const std::size_t cut = route.rfind('/');
        const std::string folder = cut == std::string::npos ? "" : route.substr(0, cut);
        const std::string name = cut == std::string::npos ? route : route.substr(cut + 1);
        if (!looks_like_temporary(name))
            continue;
        const Descriptor dir = open_folder_beneath(root, folder);
        struct stat info {};
        if (dir.valid() && ::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode))
            ::unlinkat(dir.get(), name.c_str(), 0);
    }
    in.close();
    write({}, false);
}

std::string TemporariesList::reserve(const DestinationFolder& folder)
{
    if (pool_folder_ != folder.route || pool_.empty()) {
        pool_.clear();
        pool_folder_ = folder.route;
        std::vector<std::string> routes;
        for (std::size_t i = 0; i < NAMES_PER_FLUSH; ++i) {
            pool_.push_back(fresh_name());
            routes.push_back(joined_route(folder.route, pool_.back()));
        }
        write(routes, true);
        written_ = true;
        in_hand_.insert(routes.begin(), routes.end());
    }
    std::string name = pool_.back();
    pool_.pop_back();
    return name;
}

void TemporariesList::release(const DestinationFolder& folder, const std::string& name)
{
    in_hand_.erase(joined_route(folder.route, name));
}

void TemporariesList::compact()
{
    if (!written_)
        return;
    for (const std::string& name : pool_)
        in_hand_.erase(joined_route(pool_folder_, name));
    pool_.clear();
    write(std::vector<std::string>(in_hand_.begin(), in_hand_.end()), false);
}

// Written and flushed before the names are used; a list that cannot be
// written stops the copy, since a crash would then leave files nobody
// removes.
void TemporariesList::write(const std::vector<std::string>& routes, bool append)
{
    if (file_.empty())
        return;
    std::error_code ignored;
    fs::create_directories(file_.parent_path(), ignored);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    Descriptor fd(::open(file_.c_str(), flags, 0600));
    if (!fd.valid())
        fail_with(errno, "cannot write the list of temporaries " + file_.string());
    std::string text;
    for (const std::string& route : routes)
        text += escaped(route) + '\n';
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())
        || ::fdatasync(fd.get()) != 0)
        fail_with(errno ? errno : EIO, "cannot write the list of temporaries " + file_.string());
}

std::string TemporariesList::fresh_name()
{
    char name[40];
    std::snprintf(name, sizeof name, ".velm-%016llx.part",
                  static_cast<unsigned long long>(random_()));
    return name;
}
