#include "platform/file_copier.h"

#include "platform/batch_commit.h"
#include "platform/copy_policy.h"
#include "platform/hashing_pipe.h"
#include "platform/linux/data_mover.h"
#include "platform/linux/destination_tree.h"
#include "platform/linux/source_handles.h"
#include "platform/linux/temporaries_list.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;
using copy_policy::FileFacts;
using copy_policy::Verdict;

namespace {

// Bytes moved and hashed at a time, and how many such buffers are in
// flight. Small enough to stay in the CPU's cache between being read,
// hashed and written: 1 MiB buffers made a large copy a third slower.
constexpr std::size_t HASH_BUFFER = 128 << 10;
constexpr std::size_t HASH_BUFFERS = 8;
// Write-back is started in steps this large, not per buffer moved.
constexpr std::uint64_t WRITE_BACK_STEP = 16ull << 20;

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string proc_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool is_tmpfile_unsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOTSUP;
}

// Waiting copies hold a descriptor each (and maybe their folder's): keep
// them well inside the process's limit, raised to the hard one first.
std::size_t descriptor_budget(std::size_t wanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    return std::max<std::size_t>(1, std::min<std::size_t>(wanted, limit.rlim_cur / 8));
}

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// A copy waiting for its batch's flush before it gets its name.
struct Waiting {
    std::shared_ptr<DestinationFolder> folder;
    Descriptor file;
    std::string name;        // the first name to try
    std::string temporary;   // "" while unnamed (O_TMPFILE)
    std::string route;       // on the drive
    std::string stored;      // once named
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::string sha256;      // of the bytes read from the source
};

}  // namespace

struct FileCopier::Engine final : BatchCommit<Waiting>::Steps {
    Engine(fs::path destination, CopierSettings settings)
        : tree(std::move(destination)), settings(std::move(settings)),
          digest(HASH_BUFFER, HASH_BUFFERS), mover(this->settings.chunk_bytes, digest),
          temporaries(this->settings.temporaries_list), started_ns(now_ns()),
          batch(*this, this->settings, descriptor_budget(this->settings.batch_files),
                tree.path().string())
    {
        temporaries.remove_leftovers(tree.root().get());
    }
    ~Engine() { abandon(); }

    bool copy(const SourceEntry& file, const std::string& name, const std::string& route,
              const Progress& progress);
    std::optional<std::string> present_as(const SourceEntry& file, const DestinationFolder& folder,
                                          const std::string& name, const Standing& there);
    std::optional<std::string> same_bytes(const SourceEntry& file, const DestinationFolder& folder,
                                          const std::string& name);
    void copy_into(const SourceEntry& file, const std::shared_ptr<DestinationFolder>& folder,
                   const std::string& name, const std::string& route, const Progress& progress);
    void move_bytes(int in, Waiting& waiting, const struct stat& before, const Progress& progress);
    [[noreturn]] void destination_failed(const std::system_error& error, const Waiting& waiting,
                                         std::uint64_t size);
    Descriptor open_source(const SourceEntry& file);
    Descriptor create_temporary(DestinationFolder& folder, std::string& temporary);
    bool name_as(Waiting& file, const std::string& name);
    bool rename_without_replacing(Waiting& file, const std::string& name);
    void flush_to_disk(const std::vector<Waiting>& waiting) override;
    void read_back(Waiting& file) override;
    void corrupt(Waiting& file) override;
    void discard(Waiting& file) override;
    void place(Waiting& file) override;
    void abandon();

    DestinationTree tree;
    CopierSettings settings;
    HashingPipe digest;
    DataMover mover;
    TemporariesList temporaries;
    const std::int64_t started_ns;   // targets changed since are judged by their bytes
    std::vector<std::shared_ptr<DestinationFolder>> named_into;   // names not yet flushed
    std::map<dev_t, bool> tmpfile_works;
    BatchCommit<Waiting> batch;
};

FileCopier::FileCopier(const fs::path& destination_dir, CopierSettings settings)
    : engine_(std::make_unique<Engine>(destination_dir, std::move(settings)))
{
}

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

void FileCopier::leave_folder()
{
    engine_->tree.leave();
}

bool FileCopier::copy(const SourceEntry& file, const fs::path& name, const std::string& route,
                      const Progress& progress)
{
    return engine_->copy(file, name.native(), route, progress);
}

void FileCopier::finish()
{
    engine_->batch.commit();
    engine_->batch.flush();   // the names of the last batch
    engine_->temporaries.compact();
}

// ---- one file -------------------------------------------------------------

bool FileCopier::Engine::copy(const SourceEntry& file, const std::string& name,
                              const std::string& route, const Progress& progress)
{
    const std::shared_ptr<DestinationFolder> folder = tree.current();
    for (int number = 1; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(name, number);
        const Standing there = tree.find(*folder, candidate);
        if (there.kind == Standing::Kind::none) {
            copy_into(file, folder, candidate, route, progress);
            return true;
        }
        if (there.kind != Standing::Kind::file)
            continue;
        if (const std::optional<std::string> sha256 = present_as(file, *folder, candidate, there)) {
            const struct stat& info = file.handle().info;
            if (settings.file_placed)
                settings.file_placed({joined_route(folder->route, candidate), route,
                                      static_cast<std::uint64_t>(info.st_size),
                                      nanoseconds(info.st_mtim), *sha256,
                                      CopiedFile::Outcome::present});
            return false;
        }
    }
    throw CopyError("No free name in NoConvert for " + route + "; nothing more was copied.");
}

// The drive file's hash when the file at `name` is provably the same.
std::optional<std::string> FileCopier::Engine::present_as(const SourceEntry& file,
                                                          const DestinationFolder& folder,
                                                          const std::string& name,
                                                          const Standing& there)
{
    const struct stat& info = file.handle().info;
    const FileFacts drive{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim), 0};
    const std::int64_t window = tree.file_system(folder.device).time_window_ns;
    const Verdict verdict = copy_policy::judge(drive, there.facts, window, started_ns);
    if (verdict == Verdict::differs)
        return std::nullopt;
    // Equal size and time prove the file only where an earlier record of
    // ours lists this very name with the drive file's exact size and time:
    // the time a destination keeps coarsely may match a later unit's
    // recording of the same size. Anything less is settled by the bytes.
    if (verdict == Verdict::same && settings.known_sha256)
        if (std::optional<std::string> known = settings.known_sha256(
                joined_route(folder.route, name), drive.size, drive.modified_ns))
            return known;
    return same_bytes(file, folder, name);
}

// Reads both files; the drive's hash when every byte is the same.
std::optional<std::string> FileCopier::Engine::same_bytes(const SourceEntry& file,
                                                          const DestinationFolder& folder,
                                                          const std::string& name)
{
    const std::string& route = file.handle().route;
    Descriptor drive = open_source(file);
    Descriptor copy(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy.valid())
        fail_with(errno, "cannot read " + joined_route(folder.route, name) + " in NoConvert");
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
        if (had < 0)
            fail_with(errno, "cannot read " + joined_route(folder.route, name) + " in NoConvert");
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

void FileCopier::Engine::copy_into(const SourceEntry& file,
                                   const std::shared_ptr<DestinationFolder>& folder,
                                   const std::string& name, const std::string& route,
                                   const Progress& progress)
{
    Descriptor in = open_source(file);
    struct stat before {};
    if (::fstat(in.get(), &before) != 0)
        throw SourceError("Cannot read " + route + " from the drive: " + std::strerror(errno));
    Waiting waiting;
    waiting.folder = folder;
    waiting.name = name;
    waiting.route = route;
    waiting.size = static_cast<std::uint64_t>(before.st_size);
    waiting.modified_ns = nanoseconds(before.st_mtim);
    waiting.file = create_temporary(*folder, waiting.temporary);
    try {
        move_bytes(in.get(), waiting, before, progress);
    } catch (const std::system_error& error) {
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
    if (::fstat(in, &after) != 0 || !whole || after.st_size != before.st_size
        || nanoseconds(after.st_mtim) != nanoseconds(before.st_mtim))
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
void FileCopier::Engine::destination_failed(const std::system_error& error, const Waiting& waiting,
                                            std::uint64_t size)
{
    if (error.code().value() == ENOSPC) {
        struct statvfs space {};
        const std::uint64_t free = ::fstatvfs(waiting.folder->fd.get(), &space) == 0
            ? static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize
            : 0;
        throw CopyError("NoConvert is full: " + waiting.route + " needs " + megabytes(size) + ", "
                        + megabytes(free) + " free; nothing more was copied.");
    }
    throw error;
}

Descriptor FileCopier::Engine::open_source(const SourceEntry& file)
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

// ---- the commit -----------------------------------------------------------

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

void FileCopier::Engine::place(Waiting& file)
{
    for (int number = 1; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(file.name, number);
        if (!name_as(file, candidate))
            continue;   // taken since it was tested (another spelling of one name)
        if (!file.temporary.empty())
            temporaries.release(*file.folder, file.temporary);
        file.temporary.clear();
        file.stored = joined_route(file.folder->route, candidate);
        if (tree.file_system(file.folder->device).flush_each_file
            && (named_into.empty() || named_into.back() != file.folder))
            named_into.push_back(file.folder);
        file.file.reset();
        return;
    }
    throw CopyError("No free name in NoConvert for " + file.route + "; nothing more was copied.");
}

// The flushed copy as the disk holds it, not as the page cache remembers it.
void FileCopier::Engine::read_back(Waiting& file)
{
    const int fd = file.file.get();
    digest.start(file.size);
    // Already durable (the batch's flush): its clean pages can go.
    const int advice = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (advice != 0)
        fail_with(advice, "cannot read back the copy of " + file.route);
    ReadBackCheck<Waiting> check(settings, file);
    while (check.done() < file.size) {
        char* buffer = digest.next_buffer();
        const ssize_t got =
            ::pread(fd, buffer, digest.buffer_bytes(), static_cast<off_t>(check.done()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail_with(errno, "cannot read back the copy of " + file.route);
        if (got == 0)
            break;
        digest.hash(buffer, static_cast<std::size_t>(got));   // while the next is read
        check.read(static_cast<std::uint64_t>(got));
    }
    check.finish(digest);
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
    if (!file.temporary.empty()) {
        ::unlinkat(file.folder->fd.get(), file.temporary.c_str(), 0);
        temporaries.release(*file.folder, file.temporary);
    }
    file.temporary.clear();
    file.file.reset();
}

// Every file system written to, mount points inside the destination too:
// with syncfs where it reaches the storage, else file by file and the
// folders named into.
void FileCopier::Engine::flush_to_disk(const std::vector<Waiting>& waiting)
{
    for (const Waiting& file : waiting)
        if (tree.file_system(file.folder->device).flush_each_file && ::fdatasync(file.file.get()) != 0)
            fail_with(errno, "cannot flush the copy of " + file.route);
    for (const auto& folder : named_into)
        if (::fsync(folder->fd.get()) != 0)
            fail_with(errno, "cannot flush " + folder->route + " in NoConvert");
    named_into.clear();
    for (const auto& [device, file_system] : tree.file_systems())
        if (!file_system.flush_each_file && ::syncfs(file_system.folder->fd.get()) != 0)
            fail_with(errno, "cannot flush " + tree.path().string());
}

void FileCopier::Engine::abandon()
{
    for (Waiting& waiting : batch.waiting())
        discard(waiting);
    batch.waiting().clear();
    try {
        temporaries.compact();
    } catch (...) {
        // The next copy removes what is listed.
    }
}
