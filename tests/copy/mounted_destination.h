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
        return "";
    }
    void TearDown() override
    {
        mounted_.unmount();
        CopyTreeTest::TearDown();
    }

    MountedFileSystem mounted_;
};
