#pragma once

// The destination on Linux, shared by its source files: a copy's temporary
// and its bytes (file_copier.cpp), a present file's bytes
// (present_files.cpp), the commit's system calls (commit_steps.cpp) and the
// temporaries list's file (temporaries_file.cpp).

#include "copy/copy_policy.h"
#include "copy/destination.h"
#include "copy/hashing_pipe.h"
#include "platform/linux/data_mover.h"
#include "platform/linux/destination_tree.h"
#include "platform/linux/source_handles.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linux_copy {

// Bytes moved and hashed at a time, and how many such buffers are in
// flight. Small enough to stay in the CPU's cache between being read,
// hashed and written: 1 MiB buffers made a large copy a third slower.
constexpr std::size_t HASH_BUFFER = 128 << 10;
constexpr std::size_t HASH_BUFFERS = 8;

// How many copies may wait at once, within the process's descriptors.
std::size_t descriptor_budget(std::size_t wanted);

// Held to the range 64 bits of nanoseconds count (a drive's times reach further).
inline std::int64_t nanoseconds(const timespec& time)
{
    return copy_policy::clamped_ns(time.tv_sec, time.tv_nsec);
}

inline bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

inline std::string proc_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// A copy's file: unnamed (O_TMPFILE), or under its listed name.
struct Temporary final : Destination::Temporary {
    Descriptor file;
    Descriptor source;        // the drive file, until its bytes are moved
    struct stat before {};    // the drive file as it was opened
    bool flush_each_file = false;   // its file system's syncfs reaches no storage
};

// What a batch's flush covers besides its copies' data, taken when the
// batch is handed over: the committer never looks at the tree, which the
// copy goes on changing.
struct FlushScope final : Destination::FlushScope {
    std::vector<std::shared_ptr<DestinationFolder>> named_into;   // fsync each
    std::vector<std::shared_ptr<DestinationFolder>> synced;       // syncfs each
};

inline DestinationFolder& folder_of(const PendingCopy& copy)
{
    return static_cast<DestinationFolder&>(*copy.folder);
}

inline Temporary& temporary_of(const PendingCopy& copy)
{
    return static_cast<Temporary&>(*copy.temporary);
}

}  // namespace linux_copy

class LinuxDestination final : public Destination {
public:
    LinuxDestination(std::filesystem::path destination, const CopierSettings& settings);

    std::string text() const override { return tree.path().string(); }
    std::shared_ptr<Folder> root() const override { return tree.root_folder(); }
    bool in_place() const override { return tree.in_place(); }
    std::size_t batch_file_limit(std::size_t wanted) const override
    {
        return linux_copy::descriptor_budget(wanted);
    }
    copy_policy::NameLimit name_limit() const override { return copy_policy::UTF8_NAMES; }

    Standing find(const Folder& folder, const std::string& name) override;
    bool accepts(const Folder& folder, const std::string& name) override;
    const char* in_memory(const Folder& folder) const override;
    std::int64_t time_window_ns(const Folder& folder) const override;
    std::optional<std::string> same_bytes(const SourceEntry& file, const std::string& route,
                                          const Folder& folder, const std::string& name) override;
    std::shared_ptr<Folder> open_folder(const Folder& parent, const std::string& name, bool create) override;
    std::shared_ptr<Folder> parent_of(const Folder& folder, const FolderIdentity& above) override;

    void create_temporary(PendingCopy& copy, const SourceEntry& file, TemporariesList& temporaries) override;
    void write(PendingCopy& copy, const SourceEntry& file, const FileCopier::Progress& progress) override;
    [[noreturn]] void write_failed(const std::system_error& error, const PendingCopy& copy) override;
    bool name(PendingCopy& copy, const std::string& name) override;
    bool discard(PendingCopy& copy) override;

    std::shared_ptr<const FlushScope> flush_scope() override;
    void flush(const std::vector<PendingCopy>& copies, const FlushScope& scope) override;
    void read_back(const PendingCopy& copy, ReadBackCheck& check) override;
    void corrupt(PendingCopy& copy) override;

    bool remove_leftover(const std::string& folder_route, const std::string& name) override;
    std::string read_list(const std::filesystem::path& file) override;
    void write_list(const std::filesystem::path& file, const std::string& text, bool append) override;

private:
    Descriptor open_source(const SourceEntry& file);
    Descriptor new_file(DestinationFolder& folder, std::string& name, TemporariesList& temporaries);
    bool rename_without_replacing(const PendingCopy& copy, const std::string& name);
    void confirm_named(const PendingCopy& copy, const std::string& name, const struct stat& file) const;
    bool read_back_from(const PendingCopy& copy, int fd, bool uncached, ReadBackCheck& check);

    DestinationTree tree;
    const CopierSettings& settings;
    HashingPipe digest;
    DataMover mover;
    HashingPipe check_digest;   // the committer's, for read-backs
    std::vector<std::shared_ptr<DestinationFolder>> named_into;   // names not yet flushed
    std::map<dev_t, bool> tmpfile_works;
};
