/*
 * Copies the first bytes of an open source to the same offsets of an output file and feeds them to
 * the digest on the way. copy walks the data and the holes, copy_range cuts a stretch into chunks
 * and reports progress, and move reads, hashes and writes buffer by buffer. A source that ends
 * early comes back up as a count of 0 and then as false; errors leave as exceptions.
 */
#include "platform/linux/data_mover.h"

#include "copy/file_copier.h"
#include "platform/linux/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// How far ahead of the bytes read a file is asked for its next ones.
constexpr std::uint64_t READ_AHEAD = 8ull << 20;

}  // namespace

bool DataMover::copy(int in, int out, std::uint64_t size, bool sparse, const Progress& progress,
                     const std::string& route)
{
    route_ = &route;
    ReadAhead ahead(in);
    // move reads through ahead_, which points at a local of this call, so it must be set before
    // the first range is copied.
    ahead_ = &ahead;
    // Read from start to end once: a wider read-ahead, advice only.
    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t done = 0;
    if (!sparse)
        return copy_range(in, out, 0, size, done, progress);
    std::uint64_t offset = 0;
    // With a size of 12288 and data only from 4096 to 8192, the first pass adds 4096 zeros and
    // copies 4096 bytes; the second gets ENXIO and leaves offset at 8192, so the last 4096 zeros
    // are added after the loop.
    while (offset < size) {
        off_t data = ::lseek(in, static_cast<off_t>(offset), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break;   // only a hole is left
        if (data < 0)
            return copy_range(in, out, offset, size, done, progress);   // no hole support
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            source_failed(errno);
        // The stretch of data may run on past size if the file has grown; the copy stops at size.
        std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
        if (static_cast<std::uint64_t>(data) >= end)
            break;
        done += static_cast<std::uint64_t>(data) - offset;   // the hole counts as done
        digest_.add_zeros(static_cast<std::uint64_t>(data) - offset);
        if (!copy_range(in, out, static_cast<std::uint64_t>(data), end, done, progress))
            return false;
        offset = end;
    }
    digest_.add_zeros(size - offset);
    // A trailing hole: the size without writing it.
    if (::ftruncate(out, static_cast<off_t>(size)) != 0)
        fail_with(errno, "cannot write the copy of " + route);
    return true;
}

bool DataMover::copy_range(int in, int out, std::uint64_t offset, std::uint64_t end,
                           std::uint64_t& done, const Progress& progress)
{
    while (offset < end) {
        const std::uint64_t moved = move(in, out, offset, std::min(chunk_, end - offset));
        // A source that ends inside a chunk first gives a short count, which still goes into done;
        // the next round then gets 0 and ends here.
        if (moved == 0)
            return false;
        offset += moved;
        done += moved;
        if (progress)
            progress(done);
    }
    return true;
}

std::uint64_t DataMover::move(int in, int out, std::uint64_t offset, std::uint64_t length)
{
    std::uint64_t moved = 0;
    while (moved < length) {
        char* buffer = digest_.next_buffer();
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(length - moved, digest_.buffer_bytes()));
        if (stopped_ && stopped_())
            throw CopyStopped("Stopped while copying " + *route_ + "; its copy was discarded.");
        ahead_->before(offset + moved);
        const ssize_t got = ::pread(in, buffer, want, static_cast<off_t>(offset + moved));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            source_failed(errno);
        if (got == 0)
            break;
        digest_.hash(buffer, static_cast<std::size_t>(got));   // while it is written out
        write_all(out, buffer, static_cast<std::size_t>(got), offset + moved);
        moved += static_cast<std::uint64_t>(got);
    }
    return moved;
}

void ReadAhead::before(std::uint64_t offset)
{
    // Asks again once less than half the window is left: the first call, at 0, asks for 0 to 8
    // MiB, and the next request goes out at 4 MiB, for 8 to 16 MiB. After a jump over a hole, the
    // window starts at the new offset.
    if (offset + READ_AHEAD / 2 < asked_until_)
        return;
    const std::uint64_t from = std::max(offset, asked_until_);
    ::posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(READ_AHEAD), POSIX_FADV_WILLNEED);
    asked_until_ = from + READ_AHEAD;
}

void DataMover::write_all(int out, const char* data, std::size_t size, std::uint64_t offset)
{
    // pwrite may take fewer bytes than offered, so each round goes on from what was put so far.
    for (std::size_t put_total = 0; put_total < size;) {
        const ssize_t put = ::pwrite(out, data + put_total, size - put_total,
                                     static_cast<off_t>(offset + put_total));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            fail_with(errno, "cannot write the copy of " + *route_);
        put_total += static_cast<std::size_t>(put);
    }
}

void DataMover::source_failed(int error) const
{
    throw SourceError("Cannot read " + *route_ + " from the drive: " + std::strerror(error));
}
