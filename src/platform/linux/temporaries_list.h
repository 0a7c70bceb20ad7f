#pragma once

#include "platform/linux/descriptor.h"
#include "copy/temporaries_format.h"

#include <filesystem>
#include <string>
#include <vector>

struct DestinationFolder;

// The names of the named temporaries in hand (where a file system has no
// unnamed ones), put on stable storage before any of them is created, so
// the next copy into the same destination removes exactly what a crash
// left: a drive may hold files whose names look like temporaries, and
// those are copied and kept like any other.
class TemporariesList {
public:
    // `file` empty: nothing is kept.
    explicit TemporariesList(std::filesystem::path file);

    // Removes the listed temporaries that an earlier copy left in the
    // destination `root` (held locked): regular files only, links never
    // followed. Then lists only those whose removal failed.
    void remove_leftovers(int root);
    // A fresh name for a temporary in `folder`, listed durably first.
    std::string reserve(const DestinationFolder& folder);
    // The temporary `name` of `folder` is named or removed (never call it
    // while the file may still stand under that name).
    void release(const DestinationFolder& folder, const std::string& name);
    // Rewrites the list with the names still in hand.
    void compact();

private:
    static bool remove_leftover(int root, const std::string& folder, const std::string& name);
    void write(const std::vector<std::string>& routes, bool append);

    std::filesystem::path file_;
    temporaries_format::Names names_;
};

using temporaries_format::looks_like_temporary;
