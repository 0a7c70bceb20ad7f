#pragma once

#include <filesystem>

// Where a mirror folder lies from the NoConvert folder, by file identity
// (device and inode) after links are resolved: a symlink to NoConvert or
// a bind mount of it is NoConvert all the same. A mirror that is not a
// different place would find every file "present" in itself.
enum class MirrorPlace { apart, same, inside, holds };

MirrorPlace mirror_place(const std::filesystem::path& mirror, const std::filesystem::path& no_convert);
