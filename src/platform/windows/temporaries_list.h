#pragma once

#include "copy/temporaries_format.h"

#include <filesystem>
#include <string>
#include <vector>

struct DestinationFolder;

// The names of the named temporaries in hand, put on stable storage before
// any of them is created, so the next copy into the same destination
// removes exactly what a crash left: a drive may hold files whose names
// look like temporaries, and those are copied and kept like any other.
// The list's form is the one of every system (temporaries_format.h).
class TemporariesList {
public:
    // `file` empty: nothing is kept.
    explicit TemporariesList(std::filesystem::path file);

    // Removes the listed temporaries that an earlier copy left in the
    // destination `root` (long form, held locked): plain files only, no
    // link followed on the way. Then empties the list.
    void remove_leftovers(const std::filesystem::path& root);
    // A fresh name for a temporary in `folder`, listed durably first.
    std::string reserve(const DestinationFolder& folder);
    // The temporary `name` of `folder` is named or removed.
    void release(const DestinationFolder& folder, const std::string& name);
    // Rewrites the list with the names still in hand.
    void compact();

private:
    void write(const std::vector<std::string>& routes, bool append);
    std::string read() const;

    std::filesystem::path file_;
    temporaries_format::Names names_;
};
