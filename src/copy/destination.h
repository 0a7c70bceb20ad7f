#pragma once

#include "copy/copy_policy.h"
#include "copy/file_copier.h"
#include "platform/file_system.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// A folder's route and a name in it, joined by '/' ("" is the top).
std::string joined_route(const std::string& route, const std::string& name);

// What stands at a name of a destination folder, links not followed.
struct Standing {
    enum class Kind { none, file, folder, other };
    Kind kind = Kind::none;
    copy_policy::FileFacts facts;
    FolderIdentity identity{};   // device and inode (volume and file index)
};

// Who the file that stands there is, for copy_policy::is_same_stored_copy.
copy_policy::FileIdentity stored_identity(const Standing& there);

class ReadBackCheck;
class TemporariesList;
struct PendingCopy;

// The work a system does for a copy into one destination folder tree, and
// nothing it decides: what a name holds, a temporary made and filled, a
// batch flushed, a copy read back, a name given without replacing, a
// temporary discarded, a leftover removed. What is placed where, in which
// order it is committed and what the temporaries list holds is decided once
// in src/copy/ (file_copier.cpp, batch_commit.cpp, temporaries_list.cpp).
// Every failure throws (std::system_error, or CopyError where the system's
// answer needs words of its own).
class Destination {
public:
    // A folder of the destination as the system holds it.
    struct Folder {
        virtual ~Folder() = default;
        std::string route;   // from the destination, names joined by '/'
        FolderIdentity identity{};
    };
    // A copy's data before it has its real name: unnamed where the system
    // allows, else under `name`, a name of the temporaries list's.
    struct Temporary {
        virtual ~Temporary() = default;
        std::string name;   // "" when it has none
    };
    // What a flush covers besides the copies' own data.
    struct FlushScope {
        virtual ~FlushScope() = default;
    };

    virtual ~Destination() = default;

    // ---- the destination as a whole (opened and locked when made) --------
    // Its path as lines give it.
    virtual std::string text() const = 0;
    virtual std::shared_ptr<Folder> root() const = 0;
    // Whether its path still leads to the folder locked.
    virtual bool in_place() const = 0;
    // How many copies may wait at once within the system's limits.
    virtual std::size_t batch_file_limit(std::size_t wanted) const = 0;
    // How long a name it holds may be, and in what it is measured.
    virtual copy_policy::NameLimit name_limit() const = 0;

    // ---- finding -----------------------------------------------------------
    virtual Standing find(const Folder& folder, const std::string& name) = 0;
    // Whether the destination can hold `name` in `folder`; a name taken
    // counts as one it holds.
    virtual bool accepts(const Folder& folder, const std::string& name) = 0;
    // The file system's name when it keeps files in memory only (nothing
    // there survives a restart); null otherwise.
    virtual const char* in_memory(const Folder& folder) const = 0;
    // How far apart the times of one file may be in `folder`.
    virtual std::int64_t time_window_ns(const Folder& folder) const = 0;
    // Reads the drive file and the file `name` of `folder`: the drive's
    // hash when every byte is the same; nothing when they differ or the
    // target cannot be read (a line says so).
    virtual std::optional<std::string> same_bytes(const SourceEntry& file, const std::string& route,
                                                  const Folder& folder, const std::string& name) = 0;
    // The folder `name` of `parent`, made first when `create`; never
    // through a link. Null when the name holds something else.
    virtual std::shared_ptr<Folder> open_folder(const Folder& parent, const std::string& name,
                                                bool create) = 0;
    // The folder above `folder`, which must still be the one of identity
    // `above` it was entered from; CopyError when either was moved.
    virtual std::shared_ptr<Folder> parent_of(const Folder& folder, const FolderIdentity& above) = 0;

    // ---- one copy (copy thread) -------------------------------------------
    // Opens the drive file (a SourceError when it cannot be read), then
    // makes `copy.temporary` in `copy.folder`, nobody else's file: unnamed,
    // or under a name `temporaries` listed first.
    virtual void create_temporary(PendingCopy& copy, const SourceEntry& file,
                                  TemporariesList& temporaries) = 0;
    // Moves the drive file's bytes into the temporary and sets the copy's
    // size, time and hash; the copy keeps the drive file's time.
    virtual void write(PendingCopy& copy, const SourceEntry& file, const FileCopier::Progress& progress) = 0;
    // Called with what `write` threw, once the copy is discarded: throws
    // it, or the CopyError of a full destination.
    [[noreturn]] virtual void write_failed(const std::system_error& error, const PendingCopy& copy) = 0;
    // Gives the durable, verified temporary the name `name` of its folder
    // unless something stands there (false then), never replacing anything;
    // the name is then confirmed to hold the very copy.
    virtual bool name(PendingCopy& copy, const std::string& name) = 0;
    // Removes a temporary that is never to be named, never anything else
    // that may stand under its name by now. False when it may still stand.
    virtual bool discard(PendingCopy& copy) = 0;

    // ---- a batch -----------------------------------------------------------
    // Copy thread: what the next flush must cover besides its copies.
    virtual std::shared_ptr<const FlushScope> flush_scope() = 0;
    // Committer: puts the copies' data and `scope` on stable storage.
    virtual void flush(const std::vector<PendingCopy>& copies, const FlushScope& scope) = 0;
    // Committer: reads the flushed copy as the disk holds it, past the
    // system's cache, into `check`.
    virtual void read_back(const PendingCopy& copy, ReadBackCheck& check) = 0;
    // Committer, tests only: changes one byte of the flushed copy.
    virtual void corrupt(PendingCopy& copy) = 0;

    // ---- the temporaries list and its sweep --------------------------------
    // Removes the plain file `name` of the folder at `folder_route` beneath
    // the destination, no link followed on the way. False when it may
    // still stand.
    virtual bool remove_leftover(const std::string& folder_route, const std::string& name) = 0;
    // The list file's text; "" when there is none.
    virtual std::string read_list(const std::filesystem::path& file) = 0;
    // Appends `text` to the list file, or replaces the whole file at once,
    // on stable storage when it returns.
    virtual void write_list(const std::filesystem::path& file, const std::string& text, bool append) = 0;
};

// Opens and locks the destination folder (the platform's). Throws CopyError
// when it does not exist or another copy holds it.
std::unique_ptr<Destination> open_destination(const std::filesystem::path& path,
                                              const CopierSettings& settings);

// A copy waiting for its batch's flush before it gets its name.
struct PendingCopy {
    std::shared_ptr<Destination::Folder> folder;
    std::unique_ptr<Destination::Temporary> temporary;
    std::string name;        // the drive's name: its beside names are tried
    int number = 1;          // from this one on (copy_policy::beside_name)
    std::string route;       // on the drive
    std::string stored;      // once named
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::string sha256;      // of the bytes read from the source
    // Who the drive file was as it was opened (copy_policy::FileIdentity),
    // and who the copy is once named.
    copy_policy::FileIdentity drive_identity, stored_identity;
};

// One copy as it is read back from the disk: the bytes read are reported as
// they come (0 at once) and, at the end, compared with the bytes read from
// the source by their count and hash.
class ReadBackCheck {
public:
    ReadBackCheck(const CopierSettings& settings, const PendingCopy& copy);

    // Reading starts, from the copy's start (again, after an attempt the
    // system refused).
    void start();
    std::uint64_t done() const { return done_; }
    void read(std::uint64_t bytes);
    // `sha256` is the hash of every byte read back. Throws CopyError unless
    // they are the source's.
    void finish(const std::string& sha256) const;

private:
    void report() const;

    const CopierSettings& settings_;
    const PendingCopy& copy_;
    std::uint64_t done_ = 0;
};
