#pragma once

#include "copy/copy_failure.h"
#include "copy/copy_policy.h"
#include "platform/file_system.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The copy engine's view of the source drive and of the destination. Every
// failure throws: std::system_error for a system call that failed,
// CopyError for a copy that must not be reported complete (its what() is
// the English line for standard output; failure() the same as a code with
// its parameters, for the screen).

class CopyError : public std::runtime_error {
public:
    explicit CopyError(const std::string& line)
        : std::runtime_error(line), failure_{CopyFailure::Code::Other, {}}
    {
    }
    CopyError(CopyFailure::Code code, std::vector<std::string> params, const std::string& line)
        : std::runtime_error(line), failure_{code, std::move(params)}
    {
    }
    const CopyFailure& failure() const { return failure_; }

private:
    CopyFailure failure_;
};

// A file or folder of the drive that cannot be read (a permission, a bad
// sector, gone): nothing can be done about it on the unit, so the copy
// notes it and goes on with the next one, but never ends green.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A drive file or folder whose name NoConvert refuses in every spelling
// (stored_names.h): the rest is copied, never green.
class NameRefused : public SourceError {
public:
    using SourceError::SourceError;
};

// The copy was asked to stop (quitting): the file in hand is discarded and
// nothing more is named.
class CopyStopped : public CopyError {
public:
    using CopyError::CopyError;
};

enum class SourceKind {
    file,        // a regular file
    folder,
    skipped,     // anything else: FIFO, socket, device, dangling or looping link
    outside,     // a link that leads out of the source root
    covered,     // another file system is mounted over it: not the drive's own
    unresolved   // listing only: a link or an entry of unknown type
};

// What the system tells of a drive file without reading it: enough to see
// that it changed.
struct EntryFacts {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;   // status change time; 0 where the system does not tell
    FolderIdentity identity{};
    // Bytes the file takes on its disk, holes not counted (a copy keeps
    // them); its size where the system does not tell. Not part of what
    // says the file changed.
    std::uint64_t allocated = 0;
    bool operator==(const EntryFacts& other) const
    {
        return size == other.size && modified_ns == other.modified_ns
            && changed_ns == other.changed_ns && identity == other.identity;
    }
    bool operator!=(const EntryFacts& other) const { return !(*this == other); }
};

// One name of a source folder as its listing gives it; links are not
// resolved here (kind `unresolved`).
struct ListedEntry {
    std::filesystem::path name;
    SourceKind kind;
};

class SourceEntry;

// A folder of the source drive, held open. Entries are opened relative to
// it and resolved by the system beneath the source root: a link never leads
// out of the drive, however late it was swapped in. Links inside the drive
// are followed.
class SourceFolder {
public:
    // Opens the source root. Throws std::system_error.
    static SourceFolder open_root(const std::filesystem::path& root);

    SourceFolder(SourceFolder&&) noexcept;
    SourceFolder& operator=(SourceFolder&&) noexcept;
    ~SourceFolder();

    FolderIdentity identity() const;
    // Every entry, in the order the system lists them, without the folder
    // itself and its parent.
    std::vector<ListedEntry> list();
    // The listing read a piece at a time (a folder of a million files is
    // never held in memory): the next entry, or nothing at its end.
    std::optional<ListedEntry> next_listed();
    // Starts the listing over.
    void rewind();
    // The size of the regular file `name`, links not followed; nothing
    // when it is not one.
    std::optional<std::uint64_t> size_of(const std::filesystem::path& name) const;
    // The facts of the regular file `name`, links not followed; nothing
    // when it is not one.
    std::optional<EntryFacts> facts_of(const std::filesystem::path& name) const;
    // Opens `name` without reading it (links followed beneath the root).
    SourceEntry open(const std::filesystem::path& name) const;

    struct Handle;   // the platform's open folder

private:
    explicit SourceFolder(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
    friend class SourceEntry;
};

// One opened entry of a source folder: what it is, settled once, so the
// check and the use see the same object.
class SourceEntry {
public:
    SourceEntry(SourceEntry&&) noexcept;
    SourceEntry& operator=(SourceEntry&&) noexcept;
    ~SourceEntry();

    SourceKind kind() const;
    // Device and inode (volume and file index); for files and folders only.
    FolderIdentity identity() const;
    // Size, times and identity as opened; for files.
    EntryFacts facts() const;
    // Who the file is (copy_policy::FileIdentity), as its file system
    // tells now; for files. Reads no data.
    copy_policy::FileIdentity file_identity() const;
    // The folder itself; kind() must be `folder`.
    SourceFolder open_folder() const;

    struct Handle;   // the platform's open entry
    const Handle& handle() const { return *handle_; }

private:
    explicit SourceEntry(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
    friend class SourceFolder;
};

// A file of the drive as it stands in the destination.
struct CopiedFile {
    enum class Outcome { copied_and_verified, copied, present };
    std::string stored;   // relative to the destination, '/' between names
    std::string route;    // on the drive; differs from `stored` for a file stored beside another
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;   // the drive file's, kept by the copy
    std::string sha256;   // of the drive file's bytes
    Outcome outcome = Outcome::copied;
    // Who the drive file and its copy were when their bytes were found the
    // same; empty facts where unknown (then nothing is vouched for later).
    copy_policy::FileIdentity drive_identity, stored_identity;
};

// Bounds, choices, observers and test seams of one copy.
struct CopierSettings {
    // Read each copy back from stable storage and compare its hash before
    // it gets its name.
    bool read_back = true;
    // Called for each file once it stands under its real name, or is
    // found present, on the copy's thread.
    std::function<void(const CopiedFile&)> file_placed;
    // Called with a batch's copies, under the paths they are to take,
    // before any of them is named: whatever lists them must have them on
    // stable storage when it returns (a crash then leaves every name
    // given listed). On the copy's thread.
    std::function<void(const std::vector<CopiedFile>& planned)> naming_batch;
    // Called once the files of a batch stand under their names (their data
    // on stable storage; the names go there with the next flush), so the
    // record is made durable up to them.
    std::function<void()> batch_committed;
    // What earlier insertions recorded of this drive file (its drive, its
    // path on the drive `route`) stored at `stored` with this size and
    // modification time; none when unknown. One vouches for the copy only
    // as copy_policy::record_vouches says; otherwise the bytes are compared.
    std::function<std::vector<copy_policy::Recorded>(const std::string& stored, const std::string& route,
                                                     std::uint64_t size, std::int64_t modified_ns)>
        recorded;
    // Where the names of temporaries in hand are kept, so the next copy
    // into the same destination removes those a crash left; empty: kept
    // nowhere (named temporaries are then left to chance).
    std::filesystem::path temporaries_list;
    // Called as the copy of the file at `route` is read back.
    std::function<void(const std::string& route, std::uint64_t done, std::uint64_t total)>
        reading_back;
    // Tests: after the flush and before the read-back; returning true
    // makes the copier change one byte of that file's flushed copy.
    std::function<bool(const std::string& route)> corrupt_before_read_back;
    // A batch of copied files is flushed and named once it holds this many
    // files or bytes (the platform may lower the count to fit its limits).
    std::size_t batch_files = 512;
    std::uint64_t batch_bytes = 256ull << 20;
    // Bytes moved per system call, so progress can be shown during a file.
    // Small enough that a slow drive still shows progress twice a second.
    std::uint64_t chunk_bytes = 2ull << 20;
    // Asked between reads of a file; true stops the copy within moments
    // with CopyStopped, the file in hand discarded.
    std::function<bool()> stopped;
    // Called before every flush with the number of files standing under
    // their real names so far; throwing std::system_error from it makes
    // that flush fail. Tests only.
    std::function<void(std::size_t named_files)> before_flush;
    // Tests only (no program option sets it): a destination that keeps
    // files in memory (tmpfs, ramfs) is taken. Otherwise such a NoConvert,
    // or a file system of that kind mounted inside it, is refused: green
    // means on stable storage.
    bool allow_memory_destination = false;
    // Starts the thread that commits batches; empty: a std::thread. Tests
    // pass one that throws, as the system does at its limit of tasks.
    std::function<std::thread(std::function<void()> body)> start_commit_thread;
};

// Copies files of the source drive into the destination folder tree with a
// commit protocol: data goes to a temporary that no one else can hold (no
// name at all where the system allows, otherwise a unique name created
// exclusively and listed first); a batch of them is put on stable storage,
// on every file system written to, before any of them stands under its real
// name; the last batch is named and flushed again by `finish`. Each copy is
// hashed from the bytes read from the source and, unless told otherwise,
// read back after the flush and compared before it is named: a copy that
// differs is a CopyError and is never named.
//
// Nothing that stands in the destination is deleted, replaced or followed:
// a drive file whose name holds another file goes beside it (see
// copy_policy.h), whatever the destination's rules for letter case. A
// source file that cannot be read, or changes while it is copied, is a
// SourceError; everything else that fails is final.
//
// The destination folder must exist: it is opened and locked on
// construction (a second copier into it refuses with a CopyError) and is
// never created here.
class FileCopier {
public:
    using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

    // Opens and locks the destination, and removes the temporaries an
    // earlier copy into it left. Throws CopyError when it does not exist.
    explicit FileCopier(const std::filesystem::path& destination_dir, CopierSettings settings = {});
    // Abandons files not yet named: unnamed ones vanish, named temporaries
    // are removed.
    ~FileCopier();
    FileCopier(const FileCopier&) = delete;
    FileCopier& operator=(const FileCopier&) = delete;

    // Identity of the destination folder locked.
    FolderIdentity destination_identity() const;
    // Whether the destination's path still leads to the folder locked (not
    // renamed, replaced or gone).
    bool destination_in_place() const;

    // Makes the sub-folder for the drive folder `name` of the current
    // destination folder (the destination itself at first) current,
    // creating it when missing (beside a file of that name). Returns the
    // folder's identity.
    FolderIdentity enter_folder(const std::filesystem::path& name);
    void leave_folder();

    // Copies `file` (a source entry of kind `file`) as `name` into the
    // current destination folder, unless the same file is there already.
    // `progress` is called as bytes move. Returns false when present.
    // `route` names the source entry in lines.
    bool copy(const SourceEntry& file, const std::filesystem::path& name,
              const std::string& route, const Progress& progress);

    // Names every file still waiting and puts all of it on stable storage.
    void finish();

private:
    struct Engine;   // placing and the commit (file_copier.cpp) over the platform's Destination
    std::unique_ptr<Engine> engine_;
};
