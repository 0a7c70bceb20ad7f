#include "platform/linux/copy_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

using namespace linux_copy;

// Names the copy `name` unless something stands there: false then.
bool FileCopier::Engine::name_as(Waiting& file, const std::string& name)
{
    DestinationFolder& folder = *file.folder;
    if (!file.temporary.empty())
        return rename_without_replacing(file, name);
    if (::linkat(AT_FDCWD, proc_path(file.file.get()).c_str(), folder.fd.get(), name.c_str(),
                 AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    fail_with(errno, "cannot name the copy of " + file.route);
}

bool FileCopier::Engine::rename_without_replacing(Waiting& file, const std::string& name)
{
    DestinationFolder& folder = *file.folder;
    const int dir = folder.fd.get();
    if (::renameat2(dir, file.temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        fail_with(errno, "cannot name the copy of " + file.route);
    // A file system without an exclusive rename (some FUSE daemons): the
    // lock keeps other copies out, and the name is tested right before.
    if (tree.find(folder, name).kind != Standing::Kind::none)
        return false;
    if (::renameat(dir, file.temporary.c_str(), dir, name.c_str()) != 0)
        fail_with(errno, "cannot name the copy of " + file.route);
    return true;
}

// The name given holds the verified copy itself (the same file as the
// temporary), whatever the file system answered: a rename that reports
// success and renames nothing never counts toward green.
void FileCopier::Engine::confirm_named(const Waiting& file, const std::string& name,
                                       const struct stat& copy) const
{
    struct stat named {};
    if (::fstatat(file.folder->fd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0
        || named.st_dev != copy.st_dev || named.st_ino != copy.st_ino)
        throw CopyError("The copy of " + file.route + " does not stand under its name "
                        + joined_route(file.folder->route, name)
                        + " though NoConvert's file system said it was named; not reported as copied.");
}

std::string FileCopier::Engine::planned(const Waiting& file) const
{
    return joined_route(file.folder->route, copy_policy::beside_name(file.name, file.number));
}

void FileCopier::Engine::place(Waiting& file)
{
    struct stat copy {};   // taken before naming: what the name must then hold
    if (::fstat(file.file.get(), &copy) != 0)
        fail_with(errno, "cannot look at the copy of " + file.route);
    // The drive name's own numbering from the candidate planned: a name
    // taken since (by a copy of this batch, or another spelling of one
    // name) gives the next name of the drive file's, never a name beside
    // the taken one, so the next insertion finds the file again.
    for (int number = file.number; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(file.name, number);
        if (!name_as(file, candidate))
            continue;   // taken since it was tested (another spelling of one name)
        confirm_named(file, candidate, copy);
        if (!file.temporary.empty())
            temporaries.release(*file.folder, file.temporary);
        file.temporary.clear();
        file.stored = joined_route(file.folder->route, candidate);
        if (file.flush_each_file && (named_into.empty() || named_into.back() != file.folder))
            named_into.push_back(file.folder);
        file.file.reset();
        return;
    }
    throw CopyError(CopyFailure::Code::NoFreeName, {file.route},
                    "No free name in NoConvert for " + file.route + "; nothing more was copied.");
}

// The flushed copy as the disk holds it, not as the page cache remembers
// it: read past the cache (O_DIRECT). Where the file system takes no
// uncached reads, its clean pages are dropped first.
void FileCopier::Engine::read_back(Waiting& file)
{
    Descriptor direct(::open(proc_path(file.file.get()).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (!direct.valid() && errno != EINVAL)
        fail_with(errno, "cannot read back the copy of " + file.route);
    if (!direct.valid() || !read_back_from(file, direct.get(), true))
        read_back_from(file, file.file.get(), false);
}

// False when the first uncached read is refused (alignment), to try again
// through the cache.
bool FileCopier::Engine::read_back_from(Waiting& file, int fd, bool uncached)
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
    ReadBackCheck<Waiting> check(settings, file);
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
    check.finish(check_digest);
    return true;
}

// Tests: one byte of the flushed copy changed on the disk.
void FileCopier::Engine::corrupt(Waiting& file)
{
    unsigned char byte = 0;
    const int fd = file.file.get();
    if (::pread(fd, &byte, 1, 0) != 1)
        return;
    byte ^= 0xff;
    if (::pwrite(fd, &byte, 1, 0) != 1 || ::fdatasync(fd) != 0)
        fail_with(errno, "cannot change the copy of " + file.route);
}

// Removes a copy that is not to be named: unnamed ones vanish with their
// descriptor.
void FileCopier::Engine::discard(Waiting& file)
{
    // A removal that fails keeps the name listed: the next copy into this
    // folder removes it.
    if (!file.temporary.empty()
        && (::unlinkat(file.folder->fd.get(), file.temporary.c_str(), 0) == 0 || errno == ENOENT))
        temporaries.release(*file.folder, file.temporary);
    file.temporary.clear();
    file.file.reset();
}

// Every file system written to so far, mount points inside the
// destination too, and the folders named into since the last flush.
FlushScope FileCopier::Engine::names_to_flush()
{
    FlushScope scope;
    scope.named_into = std::exchange(named_into, {});
    for (const auto& [device, file_system] : tree.file_systems())
        if (!file_system.flush_each_file)
            scope.synced.push_back(file_system.folder);
    return scope;
}

// With syncfs where it reaches the storage, else file by file and the
// folders named into.
void FileCopier::Engine::flush_to_disk(const std::vector<Waiting>& waiting, const FlushScope& scope)
{
    for (const Waiting& file : waiting)
        if (file.flush_each_file && ::fdatasync(file.file.get()) != 0)
            fail_with(errno, "cannot flush the copy of " + file.route);
    for (const auto& folder : scope.named_into)
        if (::fsync(folder->fd.get()) != 0)
            fail_with(errno, "cannot flush " + folder->route + " in NoConvert");
    for (const auto& folder : scope.synced)
        if (::syncfs(folder->fd.get()) != 0)
            fail_with(errno, "cannot flush " + tree.path().string());
}

void FileCopier::Engine::abandon()
{
    batch.abandon();
    try {
        temporaries.compact();
    } catch (...) {
        // The next copy removes what is listed.
    }
}
