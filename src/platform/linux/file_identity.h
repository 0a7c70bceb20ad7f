#pragma once

#include "copy/copy_policy.h"

// The identity of the open file `fd` as the copy policy weighs it: its
// size, times, inode and, where the file system tells them, birth time and
// inode generation. `fd` must be opened for reading (the generation is
// asked of the file system through it); no data is read.
copy_policy::FileIdentity drive_identity_of(int fd);
