#pragma once

#include "copy/destination.h"
#include "copy/temporaries_format.h"

#include <filesystem>
#include <string>
#include <vector>

// The names of the named temporaries in hand (where a file system has no
// unnamed ones), put on stable storage before any of them is created, so
// the next copy into the same destination removes exactly what a crash
// left: a drive may hold files whose names look like temporaries, and
// those are copied and kept like any other. The list's form is
// temporaries_format.h; the destination reads and writes its file and
// removes what it names.
class TemporariesList {
public:
    // `file` empty: nothing is kept.
    TemporariesList(Destination& destination, std::filesystem::path file);

    // Removes the listed temporaries that an earlier copy left in the
    // destination (held locked): plain files only, no link followed. Then
    // lists only those whose removal failed.
    void remove_leftovers();
    // A fresh name for a temporary in `folder`, listed durably first.
    std::string reserve(const Destination::Folder& folder);
    // The temporary `name` of `folder` is named or removed (never call it
    // while the file may still stand under that name).
    void release(const Destination::Folder& folder, const std::string& name);
    // Rewrites the list with the names still in hand.
    void compact();

private:
    void write(const std::vector<std::string>& routes, bool append);

    Destination& destination_;
    std::filesystem::path file_;
    temporaries_format::Names names_;
};

using temporaries_format::looks_like_temporary;
