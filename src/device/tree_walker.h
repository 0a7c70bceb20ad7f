#pragma once

#include "platform/file_system.h"

#include <filesystem>
#include <set>
#include <utility>
#include <vector>

// Listing and entry tests for walking a source tree. Links are followed
// only when they resolve inside the source root, and each folder is walked
// at most once per pass (by device and inode), so a pass over any tree ends
// and two passes over an unchanged tree make the same choices.
class TreeWalker {
public:
    enum class Kind { file, folder, skipped };

    // `root` must exist; throws std::filesystem::filesystem_error otherwise.
    explicit TreeWalker(const std::filesystem::path& root);

    // Forgets the folders walked; `report_links` prints one line for each
    // link that leads outside the root during this pass.
    void begin_pass(bool report_links);

    // Every entry of `folder` in the order the system lists them.
    std::vector<std::filesystem::directory_entry> list(const std::filesystem::path& folder) const;

    // What the walk does with an entry. Throws filesystem_error when the
    // entry cannot be tested.
    Kind classify(const std::filesystem::directory_entry& entry) const;

    // Marks `folder` as walked; false when this pass has walked it already.
    bool enter(const std::filesystem::path& folder);
    // Keeps the walk out of `folder` (e.g. the destination, should it lie
    // inside the source). Missing folders are ignored.
    void exclude(const std::filesystem::path& folder);

private:
    using Identity = FolderIdentity;

    bool is_inside_root(const std::filesystem::path& resolved) const;
    Kind classify_link(const std::filesystem::directory_entry& entry) const;

    std::filesystem::path root_;   // canonical
    std::set<Identity> walked_;
    std::set<Identity> excluded_;
    bool report_links_ = false;
};
