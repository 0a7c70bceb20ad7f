/*
 * Copies files from a drive into a destination tree and words failures so that a source that
 * cannot be read or has changed is told apart from a destination that cannot be written.
 * FileCopier hands its calls to one Engine, whose tree, digest, batch and temporaries are shared
 * by successive files. In copy_into the source is opened and a temporary created, move_bytes
 * fills, hashes and checks it, and the batch takes it over. Because finish commits that batch, it
 * has to follow the last copy.
 */
#include "copy/drive_file_decision.h"
#include "platform/linux/copy_engine.h"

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

// Wall-clock time since the epoch. It can jump when the clock is set, so it does not suit
// measuring durations.
std::int64_t linux_copy::now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

FileCopier::FileCopier(const fs::path& destination_dir, CopierSettings settings)
    : engine_(std::make_unique<Engine>(destination_dir, std::move(settings)))
{
}

// Defined here, where Engine is a complete type, as the unique_ptr needs to delete it.
FileCopier::~FileCopier() = default;

FolderIdentity FileCopier::destination_identity() const
{
    return engine_->tree.identity();
}

bool FileCopier::destination_in_place() const
{
    return engine_->tree.in_place();
}

FolderIdentity FileCopier::enter_folder(const fs::path& name)
{
    return engine_->tree.enter(name.native());
}

// Takes no name, so it relies on the tree's own record of the folder entered: keep enter and leave
// calls paired.
void FileCopier::leave_folder()
{
    engine_->tree.leave();
}

bool FileCopier::copy(const SourceEntry& file, const fs::path& name, const std::string& route,
                      const Progress& progress)
{
    return drive_file::copy_unless_present(*engine_, file, name.native(), route, progress);
}

void FileCopier::finish()
{
    engine_->batch.commit();
    engine_->batch.flush();   // the names of the last batch
    engine_->temporaries.compact();
}

// ---- one file -------------------------------------------------------------

// A file system that keeps files in memory loses them at the next restart:
// nothing copied there could be reported as on stable storage.
void FileCopier::Engine::refuse_memory(const DestinationFolder& folder) const
{
    const char* kind = tree.file_system(folder.device).in_memory;
    if (kind && !settings.allow_memory_destination)
        throw CopyError("NoConvert" + (folder.route.empty() ? std::string() : "/" + folder.route) + " is on "
                        + kind + ", which keeps files in memory only and loses them at a restart; "
                        + "choose a folder on a disk. Nothing was copied there.");
}

// The memory check comes first, so a refused destination gets no temporary. Until batch.add takes
// it over, the temporary belongs to this function, which discards it when move_bytes throws.
void FileCopier::Engine::copy_into(const SourceEntry& file,
                                   const std::shared_ptr<DestinationFolder>& folder,
                                   const std::string& name, int number, const std::string& route,
                                   const Progress& progress)
{
    refuse_memory(*folder);
    Descriptor in = open_source(file);
    struct stat before {};
    if (::fstat(in.get(), &before) != 0)
        throw SourceError("Cannot read " + route + " from the drive: " + std::strerror(errno));
    Waiting waiting;
    waiting.folder = folder;
    waiting.name = name;
    waiting.number = number;
    waiting.route = route;
    // Size and time come from the descriptor that will be read, not from the entry's earlier stat,
    // so move_bytes compares the file with its state just before the copy.
    waiting.size = static_cast<std::uint64_t>(before.st_size);
    waiting.modified_ns = nanoseconds(before.st_mtim);
    waiting.file = create_temporary(*folder, waiting.temporary);
    waiting.flush_each_file = tree.file_system(folder->device).flush_each_file;
    try {
        move_bytes(in.get(), waiting, before, progress);
    } catch (const std::system_error& error) {
        // discard must leave the folder and route in place: destination_failed still reads both to
        // measure the free space and word the message.
        discard(waiting);
        destination_failed(error, waiting, waiting.size);
    } catch (...) {
        discard(waiting);
        throw;
    }
    batch.add(std::move(waiting));
}

void FileCopier::Engine::move_bytes(int in, Waiting& waiting, const struct stat& before,
                                    const Progress& progress)
{
    const std::uint64_t size = waiting.size;
    // st_blocks counts units of 512 bytes, whatever the file system's block size. A 1 MiB file
    // with 8 blocks holds 4096 bytes on disk, so it has holes.
    const bool sparse = static_cast<std::uint64_t>(before.st_blocks) * 512 < size;
    if (progress)
        progress(0, size);
    digest.start(size);
    // Write-back of each step starts at once, alongside the copy, so the
    // batch's flush finds little left to do.
    const int out = waiting.file.get();
    std::uint64_t started = 0;
    const bool whole = mover.copy(
        in, out, size, sparse,
        [&](std::uint64_t done) {
            // With progress reported every 1 MiB, a 40 MiB file starts write-back at 16, 32 and 40
            // MiB; the test for the full size catches the shorter tail. The call only starts the
            // writing and its result is ignored, so it proves nothing about durability.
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
    // A new size or modification time means the bytes read may mix two states of the file, so the
    // copy is given up even if each read succeeded.
    if (::fstat(in, &after) != 0 || !whole || after.st_size != before.st_size
        || !same_time(after.st_mtim, before.st_mtim))
        throw SourceError("The file " + waiting.route + " changed while it was copied; it was not kept.");
    // The copy keeps the drive file's modification time: the next
    // insertion knows it for the same file.
    const timespec times[2] = {{0, UTIME_NOW}, before.st_mtim};
    // Has to come after the last write, which would set the modification time to the present
    // again.
    if (::futimens(out, times) != 0)
        fail_with(errno, "cannot set the time of the copy of " + waiting.route);
    struct stat written {};
    if (::fstat(out, &written) != 0)
        fail_with(errno, "cannot test the copy of " + waiting.route);
    // No system call failed here, so there is no errno to pass on; EIO stands in for it.
    if (written.st_size != before.st_size)
        fail_with(EIO, "size mismatch writing the copy of " + waiting.route);
}

// A full destination says what the file needs and what is left.
void FileCopier::Engine::destination_failed(const std::system_error& error, const Waiting& waiting,
                                            std::uint64_t size)
{
    if (error.code().value() == ENOSPC) {
        struct statvfs space {};
        // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000
        // blocks of 4096 bytes are 4096000 bytes, shown as "4 MB". If the query fails, 0 is
        // reported.
        const std::uint64_t free = ::fstatvfs(waiting.folder->fd.get(), &space) == 0
            ? static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize
            : 0;
        throw CopyError(CopyFailure::Code::NoConvertFull, {waiting.route, std::to_string(size), std::to_string(free)},
                        "NoConvert is full: " + waiting.route + " needs " + megabytes(size) + ", "
                        + megabytes(free) + " free; nothing more was copied.");
    }
    throw error;
}

Descriptor FileCopier::Engine::open_source(const SourceEntry& file)
{
    // Reopened through the entry's own descriptor: the very file tested,
    // whatever its name leads to by now.
    const SourceEntry::Handle& entry = file.handle();
    // O_NONBLOCK keeps the open from hanging should the entry be a FIFO; the S_ISREG test below
    // then turns it away.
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

// Returns either an unnamed file, leaving `temporary` untouched, or a named one whose name is put
// there. Whether O_TMPFILE works is remembered per device, so an unsupported one is tried once and
// later files go straight to the named way.
Descriptor FileCopier::Engine::create_temporary(DestinationFolder& folder, std::string& temporary)
{
    auto known = tmpfile_works.find(folder.device);
    if (known == tmpfile_works.end() || known->second) {
        // No name at all until it is complete and durable.
        Descriptor fd(::openat(folder.fd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
        if (fd.valid()) {
            tmpfile_works[folder.device] = true;
            return fd;
        }
        // Only lack of support leads on to a named file; any other error ends the copy here.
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
        // Only a name already taken is worth another try, up to 64 in all. O_EXCL makes sure that
        // an existing file is never opened and overwritten.
        if (errno != EEXIST)
            fail_with(errno, "cannot create a copy in " + folder.route + " of NoConvert");
    }
    fail_with(EEXIST, "cannot create a copy in " + folder.route + " of NoConvert");
}
