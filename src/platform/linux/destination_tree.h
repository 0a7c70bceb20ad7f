#pragma once

#include "copy/copy_policy.h"
#include "copy/destination.h"
#include "platform/file_system.h"
#include "platform/linux/descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One open folder of the destination (its route and identity in the base).
struct DestinationFolder final : Destination::Folder {
    Descriptor fd;
    dev_t device = 0;
};

// What a file system of the destination needs to put data on stable storage.
struct DestinationFileSystem {
    std::shared_ptr<DestinationFolder> folder;   // any folder of it, for syncfs
    // syncfs reaches no storage here (FUSE, network file systems): each
    // copy is flushed with fdatasync and each folder named into with fsync.
    bool flush_each_file = false;
    std::int64_t time_window_ns = copy_policy::EXACT_TIMES;
    // The name of a file system that keeps files in memory only (tmpfs,
    // ramfs): nothing there survives a restart. Null for any other.
    const char* in_memory = nullptr;
};

// The destination folder, opened and locked for the copy's lifetime, and
// the file systems written to. Only the folder the copy is in is held open
// (by the copier): the walk of a deep tree costs one descriptor a level on
// the drive's side and none here.
class DestinationTree {
public:
    // Throws CopyError when the folder does not exist or another copy
    // holds it.
    explicit DestinationTree(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    FolderIdentity identity() const { return root_->identity; }
    const Descriptor& root() const { return root_->fd; }
    bool in_place() const;

    std::shared_ptr<DestinationFolder> root_folder() const { return root_; }
    // The folder above `folder`, checked to be the one of identity `above`.
    std::shared_ptr<DestinationFolder> parent_of(const DestinationFolder& folder, const FolderIdentity& above);
    // Never through a link: only what stands here, a real folder, is used.
    // Null when the name turned out to hold something else.
    std::shared_ptr<DestinationFolder> open_folder(const DestinationFolder& parent, const std::string& name,
                                                   bool create);

    Standing find(const DestinationFolder& folder, const std::string& name) const;
    // Whether the destination can hold `name` in `folder`: asked by making
    // an empty folder of that name and removing it again; a name taken
    // counts as one it holds.
    bool accepts(const DestinationFolder& folder, const std::string& name) const;
    const DestinationFileSystem& file_system(dev_t device) const;
    const std::map<dev_t, DestinationFileSystem>& file_systems() const { return file_systems_; }

private:
    void note_file_system(const std::shared_ptr<DestinationFolder>& folder);

    std::filesystem::path path_;
    std::shared_ptr<DestinationFolder> root_;
    std::map<dev_t, DestinationFileSystem> file_systems_;
};
