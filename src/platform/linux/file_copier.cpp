#include "copy/temporaries_list.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/linux_destination.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fs = std::filesystem;
using namespace linux_copy;

namespace {

// Write-back is started in steps this large, not per buffer moved.
constexpr std::uint64_t WRITE_BACK_STEP = 16ull << 20;

// A kernel that does not know O_TMPFILE sees an attempt to open a directory for writing, hence
// EISDIR. Other errors, such as ENOSPC or EACCES, are real failures and must not lead to the named
// fallback.
bool is_tmpfile_unsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOTSUP;
}

// Rounds up, so 1 byte gives "1 MB" and 1048577 bytes give "2 MB"; only zero gives "0 MB".
std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

}  // namespace

// Waiting copies hold a descriptor each (and maybe their folder's): keep
// them well inside the process's limit, raised to the hard one first.
std::size_t linux_copy::descriptor_budget(std::size_t wanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    // A process may raise its soft limit up to the hard one without privilege. The limit is read
    // again afterwards, so the budget rests on what is really in force even if raising it failed.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // With a limit of 4096 the cap is 512: a wish for 1000 becomes 512, one for 100 stays 100. The
    // floor of 1 covers limits below 8, where the division gives 0.
    return std::max<std::size_t>(1, std::min<std::size_t>(wanted, limit.rlim_cur / 8));
}

std::unique_ptr<Destination> open_destination(const fs::path& path, const CopierSettings& settings)
{
    return std::make_unique<LinuxDestination>(path, settings);
}

LinuxDestination::LinuxDestination(fs::path destination, const CopierSettings& copier_settings)
    : tree(std::move(destination)), settings(copier_settings),
      digest(HASH_BUFFER, HASH_BUFFERS), mover(settings.chunk_bytes, digest, settings.stopped),
      check_digest(HASH_BUFFER, HASH_BUFFERS)
{
}

// ---- one file -------------------------------------------------------------

const char* LinuxDestination::in_memory(const Folder& folder) const
{
    return tree.file_system(static_cast<const DestinationFolder&>(folder).device).in_memory;
}

// The drive file is opened (and its facts taken) before the temporary is
// made: a drive file that cannot be read leaves nothing behind.
void LinuxDestination::create_temporary(PendingCopy& copy, const SourceEntry& file,
                                        TemporariesList& temporaries)
{
    DestinationFolder& folder = folder_of(copy);
    Descriptor in = open_source(file);
    struct stat before {};
    if (::fstat(in.get(), &before) != 0)
        throw SourceError("Cannot read " + copy.route + " from the drive: " + std::strerror(errno));
    copy.size = static_cast<std::uint64_t>(before.st_size);
    copy.modified_ns = nanoseconds(before.st_mtim);
    copy.drive_identity = drive_identity_of(in.get());
    if (copy.drive_identity.changed_ns != nanoseconds(before.st_ctim)
        || copy.drive_identity.modified_ns != copy.modified_ns || copy.drive_identity.size != copy.size)
        copy.drive_identity = {};   // changed in between: the write's own check settles it
    auto temporary = std::make_unique<linux_copy::Temporary>();
    temporary->file = new_file(folder, temporary->name, temporaries);
    temporary->source = std::move(in);
    temporary->before = before;
    temporary->flush_each_file = tree.file_system(folder.device).flush_each_file;
    copy.temporary = std::move(temporary);
}

void LinuxDestination::write(PendingCopy& waiting, const SourceEntry&, const FileCopier::Progress& progress)
{
    linux_copy::Temporary& temporary = temporary_of(waiting);
    const Descriptor source = std::move(temporary.source);
    const int in = source.get();
    const struct stat& before = temporary.before;
    const std::uint64_t size = waiting.size;
    const bool sparse = static_cast<std::uint64_t>(before.st_blocks) * 512 < size;
    if (progress)
        progress(0, size);
    digest.start(size);
    // Write-back of each step starts at once, alongside the copy, so the
    // batch's flush finds little left to do.
    const int out = temporary.file.get();
    std::uint64_t started = 0;
    const bool whole = mover.copy(
        in, out, size, sparse,
        [&](std::uint64_t done) {
            if (done - started >= WRITE_BACK_STEP || done == size) {
                ::sync_file_range(out, static_cast<off64_t>(started),
                                  static_cast<off64_t>(done - started), SYNC_FILE_RANGE_WRITE);
                started = done;
            }
            if (progress)
                progress(done, size);
        },
        waiting.route);
    waiting.sha256 = digest.finish();
    struct stat after {};
    // The status-change time too: the identity recorded is of the bytes read.
    if (::fstat(in, &after) != 0 || !whole || after.st_size != before.st_size
        || !same_time(after.st_mtim, before.st_mtim) || !same_time(after.st_ctim, before.st_ctim))
        throw SourceError("The file " + waiting.route + " changed while it was copied; it was not kept.");
    // The copy keeps the drive file's modification time: the next
    // insertion knows it for the same file.
    const timespec times[2] = {{0, UTIME_NOW}, before.st_mtim};
    if (::futimens(out, times) != 0)
        fail_with(errno, "cannot set the time of the copy of " + waiting.route);
    struct stat written {};
    if (::fstat(out, &written) != 0)
        fail_with(errno, "cannot test the copy of " + waiting.route);
    if (written.st_size != before.st_size)
        fail_with(EIO, "size mismatch writing the copy of " + waiting.route);
}

// A full destination says what the file needs and what is left.
void LinuxDestination::write_failed(const std::system_error& error, const PendingCopy& waiting)
{
    const std::uint64_t size = waiting.size;
    if (error.code().value() == ENOSPC) {
        struct statvfs space {};
        const std::uint64_t free = ::fstatvfs(folder_of(waiting).fd.get(), &space) == 0
            ? static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize
            : 0;
        throw CopyError(CopyFailure::Code::NoConvertFull, {waiting.route, std::to_string(size), std::to_string(free)},
                        "NoConvert is full: " + waiting.route + " needs " + megabytes(size) + ", "
                        + megabytes(free) + " free; nothing more was copied.");
    }
    throw;
}

Descriptor LinuxDestination::open_source(const SourceEntry& file)
{
    // Reopened through the entry's own descriptor: the very file tested,
    // whatever its name leads to by now.
    const SourceEntry::Handle& entry = file.handle();
    Descriptor in(::open(proc_path(entry.fd.get()).c_str(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.valid())
        throw SourceError("Cannot read " + entry.route + " from the drive: " + std::strerror(errno));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throw SourceError("Cannot read " + entry.route + " from the drive: " + std::strerror(errno));
    if (!S_ISREG(info.st_mode) || info.st_ino != entry.info.st_ino || info.st_dev != entry.info.st_dev)
        throw SourceError("The file " + entry.route + " was replaced on the drive; it was not copied.");
    return in;
}

Descriptor LinuxDestination::new_file(DestinationFolder& folder, std::string& temporary,
                                      TemporariesList& temporaries)
{
    auto known = tmpfile_works.find(folder.device);
    if (known == tmpfile_works.end() || known->second) {
        // No name at all until it is complete and durable.
        Descriptor fd(::openat(folder.fd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (fd.valid()) {
            tmpfile_works[folder.device] = true;
            return fd;
        }
        if (!is_tmpfile_unsupported(errno))
            fail_with(errno, "cannot create a copy in " + folder.route + " of NoConvert");
        tmpfile_works[folder.device] = false;
    }
    // A unique name, listed before it exists, created exclusively.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string candidate = temporaries.reserve(folder);
        Descriptor fd(::openat(folder.fd.get(), candidate.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid()) {
            temporary = candidate;
            return fd;
        }
        temporaries.release(folder, candidate);
        if (errno != EEXIST)
            fail_with(errno, "cannot create a copy in " + folder.route + " of NoConvert");
    }
    fail_with(EEXIST, "cannot create a copy in " + folder.route + " of NoConvert");
}
