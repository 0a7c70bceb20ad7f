#pragma once

#include "copy_test_tree.h"
#include "mounted_file_system.h"

// NoConvert on a file system mounted by the test.
class MountedDestination : public CopyTreeTest {
protected:
    // Empty, or why the test is skipped.
    std::string mount_destination(MountedFileSystem::Kind kind)
    {
        std::string skip = mounted_.mount(kind, root_ / "mnt");
        if (!skip.empty())
            return std::string(MountedFileSystem::name(kind)) + ": " + skip;
        destination_ = root_ / "mnt" / "NoConvert";
        fs::create_directories(destination_);
        store_destination(destination_.string());
        memory_destination_allowed_ = kind == MountedFileSystem::Kind::tmpfs;
        return "";
    }
    void TearDown() override
    {
        mounted_.unmount();
        CopyTreeTest::TearDown();
    }

    MountedFileSystem mounted_;
};

// The same on each kind of file system a test names.
class OnFileSystem : public MountedDestination,
                     public ::testing::WithParamInterface<MountedFileSystem::Kind> {
protected:
    void SetUp() override
    {
        MountedDestination::SetUp();
        std::string skip = mount_destination(GetParam());
        if (!skip.empty())
            GTEST_SKIP() << skip;
    }
};
