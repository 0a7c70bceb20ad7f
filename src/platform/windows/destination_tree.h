#pragma once

#include "copy/copy_policy.h"
#include "copy/destination.h"
#include "platform/file_system.h"
#include "platform/windows/win32_handle.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// One folder of the destination, known by its path (long form, so paths
// past 260 characters work) and checked by its identity (in the base, with
// its route of UTF-8 names).
struct DestinationFolder final : Destination::Folder {
    std::filesystem::path path;   // "\\?\"-prefixed
};

// The destination folder, opened and locked for the copy's lifetime. The
// destination itself is held open without delete sharing, so it cannot be
// renamed or removed while the copy runs; the folders below are held by
// nothing, and the way back up is checked against their identities.
class DestinationTree {
public:
    // Throws CopyError when the folder does not exist or another copy
    // holds it.
    explicit DestinationTree(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return root_->path; }
    const std::string& text() const { return text_; }   // the path as given, for lines
    FolderIdentity identity() const { return root_->identity; }
    bool in_place() const;

    std::shared_ptr<DestinationFolder> root_folder() const { return root_; }
    // The folder above `folder`, when both are still the folders they were
    // (`above` is the identity of the one above).
    std::shared_ptr<DestinationFolder> parent_of(const DestinationFolder& folder, const FolderIdentity& above) const;
    // Never through a link: only what stands here, a real folder, is used.
    // Null when the name turned out to hold something else.
    std::shared_ptr<DestinationFolder> made_folder(const DestinationFolder& parent, const std::string& name,
                                                   bool create);

    Standing find(const DestinationFolder& folder, const std::string& name) const;
    // Whether the destination can hold `name` in `folder`: never a name
    // with a character Windows forbids (':' would name a stream); any
    // other is asked by making an empty folder of that name and removing
    // it again. A name taken counts as one it holds.
    bool accepts(const DestinationFolder& folder, const std::string& name) const;
    // How far apart the times of one file may be here (FAT keeps 2 s).
    std::int64_t time_window_ns() const { return time_window_ns_; }
    // Puts the names made in `folder` on stable storage where the system
    // lets a folder be flushed; false where it does not.
    bool flush_names(const DestinationFolder& folder) const;

private:
    void lock(const FolderIdentity& identity);

    std::string text_;
    Win32Handle pin_;    // the destination, held without delete sharing
    Win32Handle lock_;   // one copier per destination
    std::shared_ptr<DestinationFolder> root_;
    std::int64_t time_window_ns_ = copy_policy::EXACT_TIMES;
};

std::filesystem::path child_path(const DestinationFolder& folder, const std::string& name);
