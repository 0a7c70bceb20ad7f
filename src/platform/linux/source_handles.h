#pragma once

#include "copy/file_copier.h"
#include "platform/linux/descriptor.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

// The source root, shared by every folder and entry opened beneath it.
struct SourceRoot {
    Descriptor fd;
};

// One descriptor a folder: its listing stream is also what entries are
// opened relative to, so a deep walk holds one descriptor a level.
struct SourceFolder::Handle {
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (dir)
            ::closedir(dir);
    }
    int fd() const { return ::dirfd(dir); }

    std::shared_ptr<const SourceRoot> root;
    DIR* dir = nullptr;   // the folder, opened for listing
    std::string route;    // path from the root, names joined by '/'
    FolderIdentity identity;
};

struct SourceEntry::Handle {
    std::shared_ptr<const SourceRoot> root;
    Descriptor fd;        // O_PATH: the object itself, not yet opened for reading
    std::string route;
    struct stat info {};
    SourceKind kind = SourceKind::skipped;
};
