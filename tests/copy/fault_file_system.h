#pragma once

#include "copy_test_tree.h"

#include <string>

// The fault file system (tests/support/fault_fs.c) mounted at mount_point_
// over backing_, its rules in rules_; skips where FUSE or root is missing.
class FaultFileSystem : public CopyTreeTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The rules file holds this one line from now on.
    void set_rule(const std::string& rule) const;

    fs::path backing_;
    fs::path mount_point_;
    fs::path rules_;
    bool mounted_ = false;
};
