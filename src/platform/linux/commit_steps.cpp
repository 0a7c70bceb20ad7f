#include "platform/linux/linux_destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

using namespace linux_copy;

// Names the copy `name` unless something stands there: false then. The
// name is then confirmed to hold the very copy.
bool LinuxDestination::name(PendingCopy& copy, const std::string& name)
{
    DestinationFolder& folder = folder_of(copy);
    linux_copy::Temporary& temporary = temporary_of(copy);
    struct stat file {};   // taken before naming: what the name must then hold
    if (::fstat(temporary.file.get(), &file) != 0)
        fail_with(errno, "cannot look at the copy of " + copy.route);
    if (!temporary.name.empty()) {
        if (!rename_without_replacing(copy, name))
            return false;
    } else if (::linkat(AT_FDCWD, proc_path(temporary.file.get()).c_str(), folder.fd.get(), name.c_str(),
                        AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST)
            return false;
        fail_with(errno, "cannot name the copy of " + copy.route);
    }
    confirm_named(copy, name, file);
    if (temporary.flush_each_file && (named_into.empty() || named_into.back() != copy.folder))
        named_into.push_back(std::static_pointer_cast<DestinationFolder>(copy.folder));
    return true;
}

bool LinuxDestination::rename_without_replacing(const PendingCopy& copy, const std::string& name)
{
    DestinationFolder& folder = folder_of(copy);
    const std::string& temporary = copy.temporary->name;
    const int dir = folder.fd.get();
    if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        fail_with(errno, "cannot name the copy of " + copy.route);
    // A file system without an exclusive rename (some FUSE daemons): the
    // lock keeps other copies out, and the name is tested right before.
    if (tree.find(folder, name).kind != Standing::Kind::none)
        return false;
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
        fail_with(errno, "cannot name the copy of " + copy.route);
    return true;
}

// The name given holds the verified copy itself (the same file as the
// temporary), whatever the file system answered: a rename that reports
// success and renames nothing never counts toward green.
void LinuxDestination::confirm_named(const PendingCopy& file, const std::string& name,
                                     const struct stat& copy) const
{
    struct stat named {};
    if (::fstatat(folder_of(file).fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != copy.st_dev || named.st_ino != copy.st_ino)
        throw CopyError("The copy of " + file.route + " does not stand under its name "
                        + joined_route(file.folder->route, name)
                        + " though NoConvert's file system said it was named; not reported as copied.");
}

// The flushed copy as the disk holds it, not as the page cache remembers
// it: read past the cache (O_DIRECT). Where the file system takes no
// uncached reads, its clean pages are dropped first.
void LinuxDestination::read_back(const PendingCopy& file, ReadBackCheck& check)
{
    const int fd = temporary_of(file).file.get();
    Descriptor direct(::open(proc_path(fd).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!direct.valid() && errno != EINVAL)
        fail_with(errno, "cannot read back the copy of " + file.route);
    if (!direct.valid() || !read_back_from(file, direct.get(), true, check))
        read_back_from(file, fd, false, check);
}

// False when the first uncached read is refused (alignment), to try again
// through the cache.
bool LinuxDestination::read_back_from(const PendingCopy& file, int fd, bool uncached, ReadBackCheck& check)
{
    check_digest.start(file.size);
    if (!uncached) {
        // Already durable (the batch's flush): its clean pages can go.
        const int advice = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        if (advice != 0)
            fail_with(advice, "cannot read back the copy of " + file.route);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    ReadAhead ahead(fd);
    check.start();
    while (check.done() < file.size) {
        if (!uncached)
            ahead.before(check.done());
        char* buffer = check_digest.next_buffer();
        const ssize_t got =
            ::pread(fd, buffer, check_digest.buffer_bytes(), static_cast<off_t>(check.done()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EINVAL && uncached && check.done() == 0) {
            check_digest.finish();
            return false;
        }
        if (got < 0)
            fail_with(errno, "cannot read back the copy of " + file.route);
        if (got == 0)
            break;
        check_digest.hash(buffer, static_cast<std::size_t>(got));   // while the next is read
        check.read(static_cast<std::uint64_t>(got));
    }
    check.finish(check_digest.finish());
    return true;
}

// Tests: one byte of the flushed copy changed on the disk.
void LinuxDestination::corrupt(PendingCopy& file)
{
    unsigned char byte = 0;
    const int fd = temporary_of(file).file.get();
    if (::pread(fd, &byte, 1, 0) != 1)
        return;
    byte ^= 0xff;
    if (::pwrite(fd, &byte, 1, 0) != 1 || ::fdatasync(fd) != 0)
        fail_with(errno, "cannot change the copy of " + file.route);
}

// Removes a copy that is not to be named: unnamed ones vanish with their
// descriptor. False when a named one may still stand.
bool LinuxDestination::discard(PendingCopy& file)
{
    const std::string& temporary = file.temporary->name;
    return temporary.empty() || ::unlinkat(folder_of(file).fd.get(), temporary.c_str(), 0) == 0
        || errno == ENOENT;
}

// Every file system written to so far, mount points inside the
// destination too, and the folders named into since the last flush.
std::shared_ptr<const Destination::FlushScope> LinuxDestination::flush_scope()
{
    auto scope = std::make_shared<linux_copy::FlushScope>();
    scope->named_into = std::exchange(named_into, {});
    for (const auto& [device, file_system] : tree.file_systems())
        if (!file_system.flush_each_file)
            scope->synced.push_back(file_system.folder);
    return scope;
}

// With syncfs where it reaches the storage, else file by file and the
// folders named into.
void LinuxDestination::flush(const std::vector<PendingCopy>& waiting, const Destination::FlushScope& flush)
{
    const auto& scope = static_cast<const linux_copy::FlushScope&>(flush);
    for (const PendingCopy& file : waiting)
        if (temporary_of(file).flush_each_file && ::fdatasync(temporary_of(file).file.get()) != 0)
            fail_with(errno, "cannot flush the copy of " + file.route);
    for (const auto& folder : scope.named_into)
        if (::fsync(folder->fd.get()) != 0)
            fail_with(errno, "cannot flush " + folder->route + " in NoConvert");
    for (const auto& folder : scope.synced)
        if (::syncfs(folder->fd.get()) != 0)
            fail_with(errno, "cannot flush " + tree.path().string());
}
