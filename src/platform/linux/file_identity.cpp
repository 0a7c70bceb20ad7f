#include "platform/linux/file_identity.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdint>

namespace {

std::int64_t nanoseconds_of(const statx_timestamp& time)
{
    return copy_policy::clamped_ns(time.tv_sec, time.tv_nsec);
}

}  // namespace

copy_policy::FileIdentity drive_identity_of(int fd)
{
    copy_policy::FileIdentity identity;
    struct statx facts {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &facts) != 0)
        return identity;   // nothing told: nothing proven
    identity.size = facts.stx_size;
    identity.modified_ns = nanoseconds_of(facts.stx_mtime);
    if (facts.stx_mask & STATX_INO)
        identity.inode = facts.stx_ino;
    if (facts.stx_mask & STATX_CTIME)
        identity.changed_ns = nanoseconds_of(facts.stx_ctime);
    if (facts.stx_mask & STATX_BTIME)
        identity.born_ns = nanoseconds_of(facts.stx_btime);
    // The kernel writes the generation as a 32-bit value.
    unsigned int generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        identity.generation = generation;
    return identity;
}
