#pragma once

#include "copy/copy_policy.h"
#include "platform/file_system.h"
#include "platform/windows/win32_handle.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// What stands at a name of a destination folder, links not followed.
struct Standing {
    enum class Kind { none, file, folder, other };
    Kind kind = Kind::none;
    copy_policy::FileFacts facts;
    FolderIdentity identity{};
};

// One folder of the destination, known by its path (long form, so paths
// past 260 characters work) and checked by its identity.
struct DestinationFolder {
    std::filesystem::path path;   // "\\?\"-prefixed
    std::string route;            // from the destination, UTF-8 names joined by '/'
    FolderIdentity identity{};
};

// The destination folder, opened and locked for the copy's lifetime, and
// the route of folders the copy is in. The destination itself is held open
// without delete sharing, so it cannot be renamed or removed while the copy
// runs; the folders below are held by nothing, and the way back up is
// checked against the identities of the folders entered.
class DestinationTree {
public:
    // Throws CopyError when the folder does not exist or another copy
    // holds it.
    explicit DestinationTree(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return root_->path; }
    const std::string& text() const { return text_; }   // the path as given, for lines
    FolderIdentity identity() const { return root_->identity; }
    bool in_place() const;

    const std::shared_ptr<DestinationFolder>& current() const { return current_; }
    // The folder for the drive folder `name` (UTF-8): made when missing,
    // beside whatever else holds the name.
    FolderIdentity enter(const std::string& name);
    void leave();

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
    std::shared_ptr<DestinationFolder> made_folder(const DestinationFolder& parent,
                                                   const std::string& name, bool create);

    std::string text_;
    Win32Handle pin_;    // the destination, held without delete sharing
    Win32Handle lock_;   // one copier per destination
    std::shared_ptr<DestinationFolder> root_;
    std::shared_ptr<DestinationFolder> current_;
    std::vector<std::shared_ptr<DestinationFolder>> above_;   // the folders above the current one
    std::int64_t time_window_ns_ = copy_policy::EXACT_TIMES;
};

std::string joined_route(const std::string& route, const std::string& name);
std::filesystem::path child_path(const DestinationFolder& folder, const std::string& name);
