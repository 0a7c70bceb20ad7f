#pragma once

#include "copy/copy_policy.h"
#include "platform/file_system.h"
#include "platform/linux/descriptor.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// What stands at a name of a destination folder, links not followed.
struct Standing {
    enum class Kind { none, file, folder, other };
    Kind kind = Kind::none;
    copy_policy::FileFacts facts;
};

// One open folder of the destination.
struct DestinationFolder {
    Descriptor fd;
    std::string route;   // from the destination, names joined by '/'
    FolderIdentity identity;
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
// the route of folders the copy is in. Only the current folder is held
// open: the walk of a deep tree costs one descriptor a level on the drive's
// side and none here; the way back up is checked against the identities of
// the folders entered.
class DestinationTree {
public:
    // Throws CopyError when the folder does not exist or another copy
    // holds it.
    explicit DestinationTree(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    FolderIdentity identity() const { return root_->identity; }
    const Descriptor& root() const { return root_->fd; }
    bool in_place() const;

    const std::shared_ptr<DestinationFolder>& current() const { return current_; }
    // The folder for the drive folder `name`: made when missing, beside
    // whatever else holds the name.
    FolderIdentity enter(const std::string& name);
    void leave();

    Standing find(const DestinationFolder& folder, const std::string& name) const;
    // Whether the destination can hold `name` in `folder`: asked by making
    // an empty folder of that name and removing it again; a name taken
    // counts as one it holds.
    bool accepts(const DestinationFolder& folder, const std::string& name) const;
    const DestinationFileSystem& file_system(dev_t device) const;
    const std::map<dev_t, DestinationFileSystem>& file_systems() const { return file_systems_; }

private:
    std::shared_ptr<DestinationFolder> open_folder(const DestinationFolder& parent,
                                                   const std::string& name, bool create);
    void note_file_system(const std::shared_ptr<DestinationFolder>& folder);

    std::filesystem::path path_;
    std::shared_ptr<DestinationFolder> root_;
    std::shared_ptr<DestinationFolder> current_;
    std::vector<FolderIdentity> above_;   // the folders above the current one
    std::map<dev_t, DestinationFileSystem> file_systems_;
};

std::string joined_route(const std::string& route, const std::string& name);
