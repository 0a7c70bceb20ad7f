#include "platform/file_copier.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BUFFER_SIZE = 1 << 20;
constexpr std::size_t MAX_CHUNK = 1 << 30;   // per kernel call

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

// Closes a descriptor on every way out unless released; `close` errors of
// an abandoned descriptor do not matter, the copy has already failed.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the kernel accepted the data.
    int close_checked()
    {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Removes the temporary unless the copy reached the rename.
class TemporaryGuard {
public:
    explicit TemporaryGuard(fs::path path) : path_(std::move(path)) {}
    ~TemporaryGuard()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

bool is_unsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
        || error == ENOTSUP;
}

std::size_t chunk(std::uint64_t left)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(left, MAX_CHUNK));
}

int open_source(const fs::path& from, struct stat& info)
{
    // O_NONBLOCK: a FIFO swapped in after the walk looked must not block us.
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail(errno, "cannot open", from);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        fail(error, "not a regular file:", from);
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int create_temporary(const fs::path& temp)
{
    // A leftover from an earlier failed copy is replaced, never followed.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
        fail(errno, "cannot remove", temp);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        fail(errno, "cannot create", temp);
    return fd;
}

}  // namespace

// Picks the fastest call the kernel offers for this pair of file systems,
// and keeps to what worked for the files after.
struct FileCopier::Engine {
    enum class Method { copy_file_range, sendfile, read_write };

    void copy_data(int in, int out, std::uint64_t size, const fs::path& to);
    bool try_copy_file_range(int in, int out, std::uint64_t& left);
    bool try_sendfile(int in, int out, std::uint64_t& left);
    void read_write(int in, int out, std::uint64_t& left);

    Method method = Method::copy_file_range;   // downgraded once it fails
    std::unique_ptr<char[]> buffer;             // for the read/write fallback
};

FileCopier::FileCopier() : engine_(std::make_unique<Engine>()) {}

FileCopier::~FileCopier() = default;

void FileCopier::copy(const fs::path& from, const fs::path& to)
{
    struct stat info {};
    Descriptor in(open_source(from, info));
    fs::path temp = temporary_for(to);
    Descriptor out(create_temporary(temp));
    TemporaryGuard guard(temp);

    engine_->copy_data(in.get(), out.get(), static_cast<std::uint64_t>(info.st_size), to);
    struct stat written {};
    if (::fstat(out.get(), &written) != 0)
        fail(errno, "cannot check", temp);
    if (written.st_size != info.st_size)
        fail(EIO, "size mismatch writing", to);
    if (int error = out.close_checked())
        fail(error, "cannot write", to);
    if (::rename(temp.c_str(), to.c_str()) != 0)
        fail(errno, "cannot replace", to);
    guard.release();
}

void FileCopier::Engine::copy_data(int in, int out, std::uint64_t size, const fs::path& to)
{
    std::uint64_t left = size;
    try {
        if (method == Method::copy_file_range && !try_copy_file_range(in, out, left))
            method = Method::sendfile;
        if (method == Method::sendfile && !try_sendfile(in, out, left))
            method = Method::read_write;
        if (method == Method::read_write)
            read_write(in, out, left);
    } catch (const std::system_error& e) {
        fail(e.code().value(), "cannot copy to", to);
    }
}

// Moves `left` bytes with one in-kernel copy call (`transfer` moves at most
// the given count and returns what the call returned). False when the call
// is not available for this pair of files before any byte moved; file
// offsets advance, so the next method continues where this one stopped.
namespace {

template <typename Transfer>
bool kernel_copy(const char* call, Transfer transfer, std::uint64_t& left)
{
    bool moved = false;
    while (left > 0) {
        ssize_t n = transfer(chunk(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !moved && is_unsupported(errno))
            return false;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(), call);
        if (n == 0)
            throw std::system_error(EIO, std::generic_category(), "source ended early");
        left -= static_cast<std::uint64_t>(n);
        moved = true;
    }
    return true;
}

}  // namespace

bool FileCopier::Engine::try_copy_file_range(int in, int out, std::uint64_t& left)
{
    return kernel_copy("copy_file_range", [&](std::size_t count) {
        return ::copy_file_range(in, nullptr, out, nullptr, count, 0);
    }, left);
}

bool FileCopier::Engine::try_sendfile(int in, int out, std::uint64_t& left)
{
    return kernel_copy("sendfile", [&](std::size_t count) {
        return ::sendfile(out, in, nullptr, count);
    }, left);
}

void FileCopier::Engine::read_write(int in, int out, std::uint64_t& left)
{
    if (!buffer)
        buffer = std::make_unique<char[]>(BUFFER_SIZE);
    while (left > 0) {
        ssize_t got = ::read(in, buffer.get(), std::min<std::uint64_t>(left, BUFFER_SIZE));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "read");
        if (got == 0)
            throw std::system_error(EIO, std::generic_category(), "source ended early");
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw std::system_error(errno, std::generic_category(), "write");
            done += put;
        }
        left -= static_cast<std::uint64_t>(got);
    }
}
