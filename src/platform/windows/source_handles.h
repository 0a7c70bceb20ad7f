#pragma once

#include "platform/file_copier.h"
#include "platform/windows/win32_handle.h"

#include <filesystem>
#include <memory>
#include <string>

// The source drive's root as the system resolved it: links are followed
// only to what lies beneath it.
struct SourceRoot {
    std::filesystem::path final_path;   // \\?\E:\ or \\?\C:\some\folder
    bool holds(const std::filesystem::path& final_path) const;
};

// Open folders and entries are held without delete sharing: while the copy
// holds them, nobody can rename or replace them or any folder above them,
// so a path built from them leads to the same object.
struct SourceFolder::Handle {
    std::shared_ptr<const SourceRoot> root;
    std::filesystem::path path;   // resolved path of this folder
    std::string route;            // path from the root, names joined by '/' 
    Win32Handle folder;
    BY_HANDLE_FILE_INFORMATION info{};
};

struct SourceEntry::Handle {
    std::shared_ptr<const SourceRoot> root;
    std::filesystem::path path;   // resolved path of this entry
    std::string route;
    Win32Handle entry;            // readable; empty unless file or folder
    BY_HANDLE_FILE_INFORMATION info{};
    SourceKind kind = SourceKind::skipped;
};
