#include "platform/linux/data_mover.h"

#include "platform/linux/descriptor.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::size_t BUFFER_SIZE = 1 << 20;

bool is_unsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP
        || error == ENOTSUP;
}

}  // namespace

bool DataMover::copy(int in, int out, std::uint64_t size, bool sparse, const Progress& progress,
                     HashingPipe* digest)
{
    digest_ = digest;
    // Read from start to end once: a wider read-ahead, advice only.
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t done = 0;
    if (!sparse)
        return copy_range(in, out, 0, size, done, progress);
    std::uint64_t offset = 0;
    while (offset < size) {
        off_t data = ::lseek(in, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;   // only a hole is left
        if (data < 0)
            return copy_range(in, out, offset, size, done, progress);   // no hole support
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            fail_with(errno, "cannot find holes");
        std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
        if (static_cast<std::uint64_t>(data) >= end)
            break;
        done += static_cast<std::uint64_t>(data) - offset;   // the hole counts as done
        if (digest_)
            digest_->add_zeros(static_cast<std::uint64_t>(data) - offset);
        if (!copy_range(in, out, static_cast<std::uint64_t>(data), end, done, progress))
            return false;
        offset = end;
    }
    if (digest_)
        digest_->add_zeros(size - offset);
    // A trailing hole: the size without writing it.
    if (::ftruncate(out, static_cast<off_t>(size)) != 0)
        fail_with(errno, "cannot set the size");
    return true;
}

bool DataMover::copy_range(int in, int out, std::uint64_t offset, std::uint64_t end,
                           std::uint64_t& done, const Progress& progress)
{
    while (offset < end) {
        long long moved = move(in, out, offset, std::min(chunk_, end - offset));
        if (moved < 0)
            fail_with(errno, "cannot copy");
        if (moved == 0)
            return false;
        offset += static_cast<std::uint64_t>(moved);
        done += static_cast<std::uint64_t>(moved);
        if (progress)
            progress(done);
    }
    return true;
}

long long DataMover::move(int in, int out, std::uint64_t offset, std::uint64_t length)
{
    for (;;) {
        ssize_t n = -1;
        if (digest_) {
            n = read_write(in, out, offset, length);
        } else if (method_ == Method::copy_file_range) {
            loff_t from = static_cast<loff_t>(offset), to = static_cast<loff_t>(offset);
            n = ::copy_file_range(in, &from, out, &to, length, 0);
            if (n < 0 && is_unsupported(errno)) {
                method_ = Method::sendfile;
                continue;
            }
        } else if (method_ == Method::sendfile) {
            off_t from = static_cast<off_t>(offset);
            if (::lseek(out, from, SEEK_SET) < 0)
                return -1;
            n = ::sendfile(out, in, &from, length);
            if (n < 0 && is_unsupported(errno)) {
                method_ = Method::read_write;
                continue;
            }
        } else {
            n = read_write(in, out, offset, length);
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

long long DataMover::read_write(int in, int out, std::uint64_t offset, std::uint64_t length)
{
    char* buffer = nullptr;
    std::size_t buffer_size = BUFFER_SIZE;
    if (digest_) {
        buffer = digest_->next_buffer();
        buffer_size = digest_->buffer_bytes();
    } else {
        if (!buffer_)
            buffer_ = std::make_unique<char[]>(BUFFER_SIZE);
        buffer = buffer_.get();
    }
    ssize_t got = ::pread(in, buffer, std::min<std::uint64_t>(length, buffer_size),
                          static_cast<off_t>(offset));
    if (got <= 0)
        return got;
    if (digest_)
        digest_->hash(buffer, static_cast<std::size_t>(got));   // while it is written out
    for (ssize_t put_total = 0; put_total < got;) {
        ssize_t put = ::pwrite(out, buffer + put_total, static_cast<std::size_t>(got - put_total),
                               static_cast<off_t>(offset) + put_total);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return -1;
        put_total += put;
    }
    return got;
}
