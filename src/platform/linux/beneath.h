#pragma once

#include <string>

// Opens the entry `name` of the folder `dir` as an O_PATH descriptor,
// following links but never leaving the folder `root`; `route` is `dir`'s
// path from `root` ("" for the root itself), names joined by '/'. Returns -1
// with errno EXDEV when the entry leads outside the root, otherwise as
// openat2 does (ENOENT for a dangling link, ELOOP for a looping one, ENOSYS
// on a kernel older than 5.6, which the program does not support).
int open_beneath(int root, int dir, const std::string& route, const std::string& name);
