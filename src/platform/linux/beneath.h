#pragma once

#include <string>

// Opens the entry `name` of the folder `dir` as an O_PATH descriptor,
// following links but never leaving the folder `root`; `route` is `dir`'s
// path from `root` ("" for the root itself), names joined by '/'. Returns -1
// with errno EXDEV when the entry leads outside the root, otherwise as
// openat2 does (ENOENT for a dangling link, ELOOP for a looping one). Where
// openat2 is refused (a seccomp filter), the same is done name by name.
// Mounts are never crossed: an entry that another file system (or a bind
// mount) covers is not the drive's own, and is -1 with errno EXDEV and
// `*other_mount` set.
int open_beneath(int root, int dir, const std::string& route, const std::string& name,
                 bool* other_mount = nullptr);
