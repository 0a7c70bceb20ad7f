#pragma once

#include "copy/file_copier.h"
#include "platform/windows/win32_handle.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The source drive's root as the system resolved it: links are followed
// only to what lies beneath it.
struct SourceRoot {
    std::filesystem::path final_path;   // \\?\E:\ or \\?\C:\some\folder
    bool holds(const std::filesystem::path& final_path) const;
};

// Open folders and entries are held without delete sharing: while the copy
// holds them, nobody can rename or replace them or any folder above them,
// so a path built from them leads to the same object.
// One handle a folder: the listing is read through it a piece at a time.
struct SourceFolder::Handle {
    std::shared_ptr<const SourceRoot> root;
    std::filesystem::path path;   // resolved path of this folder
    std::string route;            // path from the root, names joined by '/'
    Win32Handle folder;
    BY_HANDLE_FILE_INFORMATION info{};
    std::vector<unsigned char> listing;   // the piece of the listing in hand
    std::size_t next = 0;                 // its next entry's offset
    bool in_hand = false;                 // entries are left in `listing`
    bool restart = true;                  // the next piece is the first
};

struct SourceEntry::Handle {
    std::shared_ptr<const SourceRoot> root;
    std::filesystem::path path;   // resolved path of this entry
    std::string route;
    Win32Handle entry;            // readable; empty unless file or folder
    BY_HANDLE_FILE_INFORMATION info{};
    SourceKind kind = SourceKind::skipped;
    // Why a file cannot be read (it is then held by no handle).
    std::string unreadable;
};
