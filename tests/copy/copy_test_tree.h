#pragma once

#include "device/copy_state.h"
#include "device/downloader.h"
#include "support/temporary_working_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A temporary drive and NoConvert folder. The test runs inside the
// temporary folder, where conf.xml names the destination.
class CopyTreeTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Removes the trees by bytes: QTemporaryDir cannot remove names that are
    // not valid in the locale's encoding.
    void TearDown() override;

    // Writes `content` to source/relative, creating folders; a path ending
    // in '/' makes a folder.
    void put(const fs::path& base, const std::string& relative, const std::string& content) const;
    void store_destination(const std::string& text) const;
    // Runs a Downloader over the source and waits for its thread.
    CopyState run_copy() const;
    // The same with bounds and seams, and the drive's identity as found.
    CopyState run_copy(CopyOptions options, std::optional<FolderIdentity> identity = {}) const;
    // Runs a copy with standard output captured into `out`.
    CopyState run_copy_capturing(std::string& out, CopyOptions options = {},
                                 std::optional<FolderIdentity> identity = {}) const;
    // Names of `folder` in the order the system lists them.
    static std::vector<std::string> listing(const fs::path& folder);
    static std::string read(const fs::path& file);
    // Files whose name marks them as the copier's temporaries, anywhere below.
    static std::vector<fs::path> temporaries(const fs::path& folder);
    // Regular files anywhere below `folder`, as paths relative to it.
    static std::vector<std::string> files_below(const fs::path& folder);
    static int line_count(const std::string& text);
    // Exit status of `sha256sum -c` run in `folder` on the companion of the
    // offload record `record` (Linux tests only).
    static int sha256sum_check(const fs::path& folder, const QString& record);

    fs::path root_;
    fs::path source_;
    fs::path destination_;
    fs::path records_;   // where the copies' offload records go
    // The test puts NoConvert on a file system in memory (tmpfs) on
    // purpose: its copies take the copier's allowance for it.
    bool memory_destination_allowed_ = false;

private:
    TemporaryWorkingDirectory work_;   // the test runs inside it
};
