#include "fault_file_system.h"

#include <sys/mount.h>
#include <sys/vfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

bool is_fuse(const fs::path& folder)
{
    struct statfs info {};
    return ::statfs(folder.c_str(), &info) == 0 && static_cast<long>(info.f_type) == FUSE_SUPER_MAGIC;
}

}  // namespace

void FaultFileSystem::SetUp()
{
    CopyTreeTest::SetUp();
#ifndef VELM_FAULT_FS
    GTEST_SKIP() << "built without libfuse3 (tools/install-deps.sh installs libfuse3-dev)";
#else
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a FUSE file system here needs root";
    if (!fs::exists("/dev/fuse"))
        GTEST_SKIP() << "no /dev/fuse";
    backing_ = root_ / "fault-backing";
    mount_point_ = root_ / "fault-mnt";
    rules_ = root_ / "faults";
    fs::create_directories(backing_);
    fs::create_directories(mount_point_);
    std::ofstream(rules_).close();
    const std::string command = std::string(VELM_FAULT_FS) + " '" + backing_.string() + "' '"
        + mount_point_.string() + "' '" + rules_.string() + "'";
    if (std::system(command.c_str()) != 0 || !is_fuse(mount_point_))
        GTEST_SKIP() << "cannot mount the fault file system (no FUSE in this kernel?)";
    mounted_ = true;
#endif
}

void FaultFileSystem::TearDown()
{
    if (mounted_) {
        set_rule("");   // a call held by a rule lets go
        if (::umount2(mount_point_.c_str(), 0) != 0)
            ::umount2(mount_point_.c_str(), MNT_DETACH);
    }
    CopyTreeTest::TearDown();
}

void FaultFileSystem::set_rule(const std::string& rule) const
{
    std::ofstream(rules_, std::ios::trunc) << rule << '\n';
}
