#include "platform/diagnostics.h"
#include "platform/linux/linux_destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace linux_copy;

namespace {

// A file in NoConvert that cannot be read is not proven the drive's: the
// drive's file goes beside it, and it stays as it is.
std::optional<std::string> unreadable_target(const DestinationFolder& folder, const std::string& name,
                                             int error)
{
    diagnostics::print_line(QString::fromStdString("Cannot read " + joined_route(folder.route, name)
                                                   + " in NoConvert (" + std::strerror(error)
                                                   + "); the drive's file goes beside it."));
    return std::nullopt;
}

}  // namespace

std::int64_t LinuxDestination::time_window_ns(const Folder& folder) const
{
    return tree.file_system(static_cast<const DestinationFolder&>(folder).device).time_window_ns;
}

// Reads both files; the drive's hash when every byte is the same.
std::optional<std::string> LinuxDestination::same_bytes(const SourceEntry& file, const std::string& route,
                                                        const Folder& target, const std::string& name)
{
    const auto& folder = static_cast<const DestinationFolder&>(target);
    Descriptor drive = open_source(file);
    Descriptor copy(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid())
        return unreadable_target(folder, name, errno);
    std::vector<char> theirs(digest.buffer_bytes());
    digest.start(static_cast<std::uint64_t>(file.handle().info.st_size));
    bool same = true;
    for (std::uint64_t offset = 0; same;) {
        char* buffer = digest.next_buffer();
        const ssize_t got = ::pread(drive.get(), buffer, digest.buffer_bytes(), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SourceError("Cannot read " + route + " from the drive: " + std::strerror(errno));
        const ssize_t had = ::pread(copy.get(), theirs.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 1)),
                                    static_cast<off_t>(offset));
        if (had < 0 && errno == EINTR)
            continue;
        if (had < 0) {
            const int error = errno;
            digest.finish();
            return unreadable_target(folder, name, error);
        }
        if (got == 0) {
            same = had == 0;
            break;
        }
        same = had == got && std::memcmp(buffer, theirs.data(), static_cast<std::size_t>(got)) == 0;
        digest.hash(buffer, static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
    std::string sha256 = digest.finish();
    if (!same)
        return std::nullopt;
    return sha256;
}

// ---- what a name holds, the tree of folders ---------------------------------

Standing LinuxDestination::find(const Folder& folder, const std::string& name)
{
    return tree.find(static_cast<const DestinationFolder&>(folder), name);
}

bool LinuxDestination::accepts(const Folder& folder, const std::string& name)
{
    return tree.accepts(static_cast<const DestinationFolder&>(folder), name);
}

std::shared_ptr<Destination::Folder> LinuxDestination::open_folder(const Folder& parent, const std::string& name,
                                                                   bool create)
{
    return tree.open_folder(static_cast<const DestinationFolder&>(parent), name, create);
}

std::shared_ptr<Destination::Folder> LinuxDestination::parent_of(const Folder& folder, const FolderIdentity& above)
{
    return tree.parent_of(static_cast<const DestinationFolder&>(folder), above);
}
