#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// Where a folder lies within its file system: the device, and the path
// from that file system's own root. Two bind mounts of one file system
// share the device, and the paths then tell whether one lies in the other.
struct FileSystemPlace {
    std::uint64_t device = 0;
    std::filesystem::path path;
};

// For an absolute folder whose links are resolved (it need not exist yet:
// its nearest existing parent is looked at). Nothing where the system does
// not tell (no mount table; Windows has no bind mounts).
std::optional<FileSystemPlace> file_system_place(const std::filesystem::path& folder);
