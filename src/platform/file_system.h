#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

// What the copy engine needs of the file system beyond std::filesystem.

// Identity of a folder (device and inode, or volume and file index), the
// same for every path that leads to it; nothing when it cannot be tested.
using FolderIdentity = std::pair<std::uint64_t, std::uint64_t>;
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder);

// Paths as texts and back. File names are bytes on Linux: names that are not
// valid in the locale's encoding still come back to the same path.
std::filesystem::path path_from_text(const QString& text);
QString text_from_path(const std::filesystem::path& path);

// Puts what was written to the open file `fd` (a C descriptor, as QFile's
// handle()) on stable storage; false when the system refuses.
bool flush_file_data(int fd);
