#pragma once

#include "platform/file_copier.h"
#include "platform/linux/descriptor.h"

#include <sys/stat.h>

#include <memory>
#include <string>

// The source root, shared by every folder and entry opened beneath it.
struct SourceRoot {
    Descriptor fd;
};

struct SourceFolder::Handle {
    std::shared_ptr<const SourceRoot> root;
    Descriptor fd;        // the folder, opened for listing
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
