#pragma once

#include <string>

// What openat2(dir, path, O_PATH | O_CLOEXEC, RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS [| RESOLVE_NO_XDEV]) does, one name at a time with
// openat: for a process whose seccomp filter refuses openat2 (systemd's
// RestrictSUIDSGID= answers it with ENOSYS). Each name is opened without
// following links, relative to the folder already held, and ".." only goes
// back to a folder held, so nothing outside `dir` is ever reached. Returns
// the descriptor, or -1 with errno as openat2 sets it (EXDEV for a path
// leaving `dir` or, unless `cross_mounts`, entering another mount).
int open_beneath_by_steps(int dir, const std::string& path, bool cross_mounts);

// The folder at `route` beneath `dir`, opened for listing with no link
// followed and no ".." taken: openat2's RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS,
// name by name. -1 with errno (ELOOP for a link on the way).
int open_folder_by_steps(int dir, const std::string& route);
