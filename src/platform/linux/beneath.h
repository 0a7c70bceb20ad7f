#pragma once

#include <string>

// Opens the entry `name` of the folder `dir` as an O_PATH descriptor,
// following links but never leaving the folder `root`; `route` is `dir`'s
// path from `root` ("" for the root itself), names joined by '/'. Returns -1
// with errno EXDEV when the entry leads outside the root, otherwise as
// openat does (ENOENT for a dangling link, ELOOP for a looping one).
// Uses openat2's RESOLVE_BENEATH where the kernel has it, an own resolution
// of every link otherwise.
int open_beneath(int root, int dir, const std::string& route, const std::string& name);

// Tests: resolve by hand even where openat2 exists.
void use_openat2_for_tests(bool use);
