#include "platform/file_copier.h"

#include "platform/batch_commit.h"
#include "platform/linux/data_mover.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/source_handles.h"
#include "platform/hashing_pipe.h"

#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t NAME_MAX_BYTES = 255;
constexpr int UNIQUE_NAME_TRIES = 64;
// Bytes moved and hashed at a time, and how many such buffers are in
// flight. Small enough to stay in the CPU's cache between being read,
// hashed and written: 1 MiB buffers made a large copy a third slower.
constexpr std::size_t HASH_BUFFER = 128 << 10;
constexpr std::size_t HASH_BUFFERS = 8;
// Write-back is started in steps this large, not per buffer moved.
constexpr std::uint64_t WRITE_BACK_STEP = 16ull << 20;

struct IdentityHash {
    std::size_t operator()(const FolderIdentity& id) const
    {
        return std::hash<std::uint64_t>()(id.first * 0x9e3779b97f4a7c15ull ^ id.second);
    }
};

FolderIdentity identity_of(const struct stat& info)
{
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::string proc_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Status of `name` in `dir` without following it; false when nothing is there.
bool status_at(int dir, const std::string& name, struct stat& info)
{
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        fail_with(errno, "cannot test " + name);
    return false;
}

// Files of this copy in one destination folder, so a second source entry
// landing on one of them is caught. By identity where the file system keeps
// one per file; by the folded name and the file's times where it does not
// (FUSE exFAT gives each spelling of a name its own inode number).
struct Placed {
    struct File {
        std::string name;
        dev_t device;
        ino_t inode;
        off_t size;
        timespec modified;
        timespec changed;
    };
    std::unordered_set<FolderIdentity, IdentityHash> identities;
    std::unordered_map<std::string, File> by_folded_name;

    // The earlier name of the file `there`, or nullptr.
    const std::string* name_of(const struct stat& there) const
    {
        for (const auto& entry : by_folded_name)
            if (entry.second.device == there.st_dev && entry.second.inode == there.st_ino)
                return &entry.second.name;
        return nullptr;
    }
};

// The name as a case-insensitive, normalising file system compares it.
std::string folded(const std::string& name)
{
    return QString::fromUtf8(name.data(), static_cast<int>(name.size()))
        .normalized(QString::NormalizationForm_C)
        .toCaseFolded()
        .toStdString();
}

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file_times(const Placed::File& file, const struct stat& there)
{
    return file.device == there.st_dev && file.size == there.st_size
        && same_time(file.modified, there.st_mtim) && same_time(file.changed, there.st_ctim);
}

std::string joined(const std::string& route, const std::string& name)
{
    return route.empty() ? name : route + "/" + name;
}

struct DestinationFolder {
    Descriptor fd;
    std::string route;   // from the destination, for lines
    dev_t device = 0;
    Placed placed;
    std::unordered_map<std::string, std::string> folders_by_folded_name;
};

// A copied file waiting for its batch's flush before it gets its name.
struct Waiting {
    std::shared_ptr<DestinationFolder> folder;
    Descriptor file;
    std::string name;
    std::string temporary;   // "" while unnamed (O_TMPFILE)
    std::string route;
    FolderIdentity identity;
    std::uint64_t size = 0;
    std::string sha256;   // of the bytes read from the source
};

bool is_tmpfile_unsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOTSUP;
}

// Keeps the batch's open descriptors well inside the process's limit.
std::size_t descriptor_budget(std::size_t wanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    std::size_t budget = static_cast<std::size_t>(limit.rlim_cur) / 4;
    return std::max<std::size_t>(1, std::min(wanted, budget));
}

}  // namespace

struct FileCopier::Engine final : BatchCommit<Waiting>::Steps {
    Engine(fs::path destination, CopierSettings settings)
        : destination(std::move(destination)), settings(std::move(settings)),
          mover(this->settings.chunk_bytes), digest(HASH_BUFFER, HASH_BUFFERS),
          random(std::random_device{}()),
          batch(*this, this->settings, descriptor_budget(this->settings.batch_files),
                this->destination.string())
    {
    }
    ~Engine() { abandon(); }

    DestinationFolder& current();
    void open_destination(bool create);
    std::shared_ptr<DestinationFolder> open_folder(int parent, const std::string& name,
                                                   const std::string& route);
    bool copy(const SourceEntry& file, const std::string& name, const std::string& route,
              const Progress& progress);
    Descriptor open_source(const SourceEntry& file);
    Descriptor create_temporary(DestinationFolder& folder, const std::string& name,
                                std::string& temporary);
    std::string unique_name();
    void check_collision(DestinationFolder& folder, const std::string& name,
                         const struct stat& there, const std::string& route);
    void record(DestinationFolder& folder, const std::string& name, const struct stat& info);
    void check_folder_collision(DestinationFolder& parent, const std::string& name,
                                const std::string& route);
    void flush_to_disk(const std::vector<Waiting>& waiting) override;
    void read_back(Waiting& file) override;
    void corrupt(Waiting& file) override;
    void discard(Waiting& file) override;
    void place(Waiting& file) override;
    void link_unnamed(Waiting& file, bool replace);
    void abandon();

    fs::path destination;
    CopierSettings settings;
    DataMover mover;
    HashingPipe digest;
    std::mt19937_64 random;

    Descriptor lock;   // the destination folder, locked
    std::vector<std::shared_ptr<DestinationFolder>> folders;   // current route
    std::unordered_map<FolderIdentity, std::string, IdentityHash> entered;
    std::map<dev_t, std::shared_ptr<DestinationFolder>> devices;   // one folder per file system
    std::map<dev_t, bool> tmpfile_works;
    BatchCommit<Waiting> batch;
};

FileCopier::FileCopier(const fs::path& destination_dir, CopierSettings settings)
    : engine_(std::make_unique<Engine>(destination_dir, std::move(settings)))
{
}

FileCopier::~FileCopier() = default;

std::optional<FolderIdentity> FileCopier::destination_identity() const
{
    return folder_identity(engine_->destination);
}

FolderIdentity FileCopier::enter_folder(const fs::path& name)
{
    if (engine_->folders.empty())
        engine_->open_destination(true);
    DestinationFolder& parent = engine_->current();
    std::string route = parent.route.empty() ? name.native() : parent.route + "/" + name.native();
    engine_->check_folder_collision(parent, name.native(), route);
    auto folder = engine_->open_folder(parent.fd.get(), name.native(), route);
    struct stat info {};
    if (::fstat(folder->fd.get(), &info) != 0)
        fail_with(errno, "cannot test " + route);
    auto [it, fresh] = engine_->entered.emplace(identity_of(info), route);
    if (!fresh)
        throw CopyError("Two folders of the drive land on one folder in NoConvert: " + it->second
                        + " and " + route);
    engine_->folders.push_back(folder);
    return identity_of(info);
}

void FileCopier::leave_folder()
{
    if (engine_->folders.size() > 1)
        engine_->folders.pop_back();
}

bool FileCopier::copy(const SourceEntry& file, const fs::path& name, const std::string& route,
                      const Progress& progress)
{
    if (engine_->folders.empty())
        engine_->open_destination(false);
    return engine_->copy(file, name.native(), route, progress);
}

void FileCopier::finish()
{
    engine_->batch.commit();
    engine_->batch.flush();   // the names of the last batch
}

// ---- destination folders --------------------------------------------------

DestinationFolder& FileCopier::Engine::current()
{
    return *folders.back();
}

void FileCopier::Engine::open_destination(bool create)
{
    if (create) {
        std::error_code ignored;
        fs::create_directories(destination, ignored);   // opening below tells what failed
    }
    Descriptor fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        fail_with(errno, "cannot open " + destination.string());
    // The folder itself carries the lock: no file of ours in it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw CopyError("Another copy into " + destination.string()
                            + " is running; this one stopped.");
        fail_with(errno, "cannot lock " + destination.string());
    }
    auto root = std::make_shared<DestinationFolder>();
    root->fd = std::move(fd);
    struct stat info {};
    if (::fstat(root->fd.get(), &info) != 0)
        fail_with(errno, "cannot test " + destination.string());
    root->device = info.st_dev;
    lock = Descriptor(::fcntl(root->fd.get(), F_DUPFD_CLOEXEC, 0));
    entered.emplace(identity_of(info), ".");
    devices.emplace(root->device, root);
    folders.push_back(root);
}

std::shared_ptr<DestinationFolder> FileCopier::Engine::open_folder(
    int parent, const std::string& name, const std::string& route)
{
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        fail_with(errno, "cannot create folder " + route);
    // Never through a link: only what stands here, a real folder, is used.
    auto folder = std::make_shared<DestinationFolder>();
    folder->fd = Descriptor(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder->fd.valid())
        fail_with(errno == ELOOP ? ENOTDIR : errno, "cannot open folder " + route);
    struct stat info {};
    if (::fstat(folder->fd.get(), &info) != 0)
        fail_with(errno, "cannot test " + route);
    folder->route = route;
    folder->device = info.st_dev;
    devices.emplace(folder->device, folder);   // a mount point inside: flushed too
    return folder;
}

void FileCopier::Engine::check_folder_collision(DestinationFolder& parent, const std::string& name,
                                                const std::string& route)
{
    auto [it, fresh] = parent.folders_by_folded_name.emplace(folded(name), name);
    if (fresh || it->second == name)
        return;
    // Two spellings of one folded name: one folder where both stat alike.
    struct stat earlier {}, now {};
    if (!status_at(parent.fd.get(), it->second, earlier) || !status_at(parent.fd.get(), name, now))
        return;
    const bool same = earlier.st_dev == now.st_dev
        && (earlier.st_ino == now.st_ino
            || (same_time(earlier.st_mtim, now.st_mtim) && same_time(earlier.st_ctim, now.st_ctim)));
    if (same)
        throw CopyError("Two folders of the drive land on one folder in NoConvert: "
                        + joined(parent.route, it->second) + " and " + route);
}

// ---- one file -------------------------------------------------------------

bool FileCopier::Engine::copy(const SourceEntry& file, const std::string& name,
                              const std::string& route, const Progress& progress)
{
    const std::shared_ptr<DestinationFolder> folder = folders.back();
    struct stat there {};
    if (status_at(folder->fd.get(), name, there)) {
        check_collision(*folder, name, there, route);
        if (S_ISREG(there.st_mode) && there.st_size == file.handle().info.st_size) {
            record(*folder, name, there);
            if (settings.file_placed)
                settings.file_placed({route, static_cast<std::uint64_t>(there.st_size), "",
                                      CopiedFile::Outcome::skipped_same_size});
            return false;
        }
        if (S_ISDIR(there.st_mode))   // would fail only when named: say so now
            fail_with(EISDIR, "cannot replace the folder " + route);
    }
    Descriptor in = open_source(file);
    struct stat before {};
    if (::fstat(in.get(), &before) != 0)
        fail_with(errno, "cannot test " + route);
    Waiting waiting;
    waiting.folder = folder;
    waiting.name = name;
    waiting.route = route;
    waiting.file = create_temporary(*folder, name, waiting.temporary);
    try {
        const auto size = static_cast<std::uint64_t>(before.st_size);
        const bool sparse = static_cast<std::uint64_t>(before.st_blocks) * 512 < size;
        if (progress)
            progress(0, size);
        digest.start(size);
        // Write-back of each chunk starts at once, alongside the copy, so the
        // batch's flush finds little left to do.
        const int out = waiting.file.get();
        std::uint64_t started = 0;
        bool whole = mover.copy(
            in.get(), out, size, sparse,
            [&](std::uint64_t done) {
                if (done - started >= WRITE_BACK_STEP || done == size) {
                    ::sync_file_range(out, static_cast<off64_t>(started),
                                      static_cast<off64_t>(done - started), SYNC_FILE_RANGE_WRITE);
                    started = done;
                }
                if (progress)
                    progress(done, size);
            },
            &digest);
        waiting.sha256 = digest.finish();
        waiting.size = size;
        struct stat after {};
        if (::fstat(in.get(), &after) != 0)
            fail_with(errno, "cannot test " + route);
        if (!whole || after.st_size != before.st_size
            || after.st_mtim.tv_sec != before.st_mtim.tv_sec
            || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            throw CopyError("The file " + route + " changed while it was copied.");
        struct stat written {};
        if (::fstat(waiting.file.get(), &written) != 0)
            fail_with(errno, "cannot test the copy of " + route);
        if (written.st_size != before.st_size)
            fail_with(EIO, "size mismatch writing " + route);
        waiting.identity = identity_of(written);
    } catch (...) {
        if (!waiting.temporary.empty())
            ::unlinkat(folder->fd.get(), waiting.temporary.c_str(), 0);
        throw;
    }
    batch.add(std::move(waiting));
    return true;
}

Descriptor FileCopier::Engine::open_source(const SourceEntry& file)
{
    // Reopened through the entry's own descriptor: the very file tested,
    // whatever its name leads to by now.
    const SourceEntry::Handle& entry = file.handle();
    Descriptor in(::open(proc_path(entry.fd.get()).c_str(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.valid())
        fail_with(errno, "cannot open " + entry.route);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        fail_with(errno, "cannot test " + entry.route);
    if (!S_ISREG(info.st_mode) || info.st_ino != entry.info.st_ino || info.st_dev != entry.info.st_dev)
        fail_with(EINVAL, "not a regular file: " + entry.route);
    return in;
}

Descriptor FileCopier::Engine::create_temporary(DestinationFolder& folder, const std::string& name,
                                                std::string& temporary)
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
            fail_with(errno, "cannot create the copy of " + name);
        tmpfile_works[folder.device] = false;
    }
    // A unique name that no earlier run or other process can hold.
    for (int attempt = 0; attempt < UNIQUE_NAME_TRIES; ++attempt) {
        std::string candidate = unique_name();
        Descriptor fd(::openat(folder.fd.get(), candidate.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd.valid()) {
            temporary = candidate;
            return fd;
        }
        if (errno != EEXIST)
            fail_with(errno, "cannot create the copy of " + name);
    }
    fail_with(EEXIST, "cannot create the copy of " + name);
}

std::string FileCopier::Engine::unique_name()
{
    char name[40];
    std::snprintf(name, sizeof name, ".velm-%016llx.part",
                  static_cast<unsigned long long>(random()));
    return name;
}

void FileCopier::Engine::check_collision(DestinationFolder& folder, const std::string& name,
                                         const struct stat& there, const std::string& route)
{
    const std::string* earlier = nullptr;
    // One file under two names of its own (a hard link) is no collision.
    if (folder.placed.identities.count(identity_of(there)) && there.st_nlink <= 1)
        earlier = folder.placed.name_of(there);
    auto by_name = folder.placed.by_folded_name.find(folded(name));
    if (by_name != folder.placed.by_folded_name.end() && by_name->second.name != name
        && same_file_times(by_name->second, there))
        earlier = &by_name->second.name;
    if (earlier)
        throw CopyError("Two files of the drive land on one file in NoConvert: "
                        + joined(folder.route, *earlier) + " and " + route);
}

void FileCopier::Engine::record(DestinationFolder& folder, const std::string& name,
                                const struct stat& info)
{
    folder.placed.identities.insert(identity_of(info));
    folder.placed.by_folded_name.emplace(
        folded(name),
        Placed::File{name, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim});
}

// ---- the commit -----------------------------------------------------------

// The flushed copy as the disk holds it, not as the page cache remembers it.
void FileCopier::Engine::read_back(Waiting& file)
{
    const int fd = file.file.get();
    digest.start(file.size);
    // Already durable (the batch's flush): its clean pages can go.
    const int advice = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (advice != 0)
        fail_with(advice, "cannot read back " + file.route);
    ReadBackCheck<Waiting> check(settings, file);
    while (check.done() < file.size) {
        char* buffer = digest.next_buffer();
        const ssize_t got =
            ::pread(fd, buffer, digest.buffer_bytes(), static_cast<off_t>(check.done()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            fail_with(errno, "cannot read back " + file.route);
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
        fail_with(errno, "cannot change " + file.route);
}

// Removes a copy that is not to be named: unnamed ones vanish with their
// descriptor.
void FileCopier::Engine::discard(Waiting& file)
{
    if (!file.temporary.empty())
        ::unlinkat(file.folder->fd.get(), file.temporary.c_str(), 0);
    file.temporary.clear();
    file.file.reset();
}

void FileCopier::Engine::place(Waiting& file)
{
    DestinationFolder& folder = *file.folder;
    struct stat there {};
    const bool exists = status_at(folder.fd.get(), file.name, there);
    if (exists)
        check_collision(folder, file.name, there, file.route);
    if (file.temporary.empty()) {
        link_unnamed(file, exists);
    } else {
        if (::renameat(folder.fd.get(), file.temporary.c_str(), folder.fd.get(),
                       file.name.c_str()) != 0)
            fail_with(errno, "cannot replace " + file.route);
        file.temporary.clear();
    }
    if (!status_at(folder.fd.get(), file.name, there))
        fail_with(ENOENT, "cannot find the copy of " + file.route);
    record(folder, file.name, there);
    file.file.reset();
}

void FileCopier::Engine::link_unnamed(Waiting& file, bool replace)
{
    DestinationFolder& folder = *file.folder;
    const std::string source = proc_path(file.file.get());
    if (!replace) {
        if (::linkat(AT_FDCWD, source.c_str(), folder.fd.get(), file.name.c_str(),
                     AT_SYMLINK_FOLLOW) == 0)
            return;
        if (errno != EEXIST)
            fail_with(errno, "cannot name " + file.route);
        struct stat there {};   // another spelling of a name already there
        if (status_at(folder.fd.get(), file.name, there))
            check_collision(folder, file.name, there, file.route);
    }
    // Replacing: a unique name first, then renamed over the old target.
    std::string temporary;
    for (int attempt = 0; attempt < UNIQUE_NAME_TRIES && temporary.empty(); ++attempt) {
        std::string candidate = unique_name();
        if (::linkat(AT_FDCWD, source.c_str(), folder.fd.get(), candidate.c_str(),
                     AT_SYMLINK_FOLLOW) == 0)
            temporary = candidate;
        else if (errno != EEXIST)
            fail_with(errno, "cannot name " + file.route);
    }
    if (temporary.empty())
        fail_with(EEXIST, "cannot name " + file.route);
    if (::renameat(folder.fd.get(), temporary.c_str(), folder.fd.get(), file.name.c_str()) != 0) {
        int error = errno;
        ::unlinkat(folder.fd.get(), temporary.c_str(), 0);
        fail_with(error, "cannot replace " + file.route);
    }
}

// Every file system written to, mount points inside the destination too.
void FileCopier::Engine::flush_to_disk(const std::vector<Waiting>&)
{
    for (const auto& device : devices)
        if (::syncfs(device.second->fd.get()) != 0)
            fail_with(errno, "cannot flush " + destination.string());
}

void FileCopier::Engine::abandon()
{
    // Unnamed temporaries vanish with their descriptors; named ones are
    // removed while they are still ours.
    for (Waiting& waiting : batch.waiting()) {
        if (waiting.temporary.empty())
            continue;
        struct stat there {};
        if (::fstatat(waiting.folder->fd.get(), waiting.temporary.c_str(), &there,
                      AT_SYMLINK_NOFOLLOW) == 0
            && identity_of(there) == waiting.identity)
            ::unlinkat(waiting.folder->fd.get(), waiting.temporary.c_str(), 0);
    }
    batch.waiting().clear();
}
