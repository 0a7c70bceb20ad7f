#pragma once

// The Linux copy engine, shared by its source files: what the copier
// decides (file_copier.cpp), how it tells a present file
// (present_files.cpp) and how it commits (commit_steps.cpp).

#include "copy/batch_commit.h"
#include "copy/copy_policy.h"
#include "copy/file_copier.h"
#include "copy/hashing_pipe.h"
#include "platform/linux/data_mover.h"
#include "platform/linux/destination_tree.h"
#include "platform/linux/source_handles.h"
#include "platform/linux/temporaries_list.h"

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
std::int64_t now_ns();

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

// A copy waiting for its batch's flush before it gets its name.
struct Waiting {
    std::shared_ptr<DestinationFolder> folder;
    Descriptor file;
    std::string name;        // the drive's name: its beside names are tried
    int number = 1;          // from this one on (copy_policy::beside_name)
    std::string temporary;   // "" while unnamed (O_TMPFILE)
    std::string route;       // on the drive
    std::string stored;      // once named
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::string sha256;      // of the bytes read from the source
    bool flush_each_file = false;   // its file system's syncfs reaches no storage
};

// What a batch's flush covers besides its copies' data, taken when the
// batch is handed over: the committer never looks at the tree, which the
// copy goes on changing.
struct FlushScope {
    std::vector<std::shared_ptr<DestinationFolder>> named_into;   // fsync each
    std::vector<std::shared_ptr<DestinationFolder>> synced;       // syncfs each
};

}  // namespace linux_copy

struct FileCopier::Engine final : BatchCommit<linux_copy::Waiting, linux_copy::FlushScope>::Steps {
    using Waiting = linux_copy::Waiting;
    using FlushScope = linux_copy::FlushScope;

    Engine(std::filesystem::path destination, CopierSettings settings)
        : tree(std::move(destination)), settings(std::move(settings)),
          digest(linux_copy::HASH_BUFFER, linux_copy::HASH_BUFFERS), mover(this->settings.chunk_bytes, digest, this->settings.stopped),
          check_digest(linux_copy::HASH_BUFFER, linux_copy::HASH_BUFFERS),
          temporaries(this->settings.temporaries_list), started_ns(linux_copy::now_ns()),
          batch(*this, this->settings, linux_copy::descriptor_budget(this->settings.batch_files),
                tree.path().string(), std::make_unique<CommitThread>(this->settings.start_commit_thread))
    {
        refuse_memory(*tree.current());
        temporaries.remove_leftovers(tree.root().get());
    }
    ~Engine() { abandon(); }

    copy_policy::FileFacts drive_facts(const SourceEntry& file) const;
    std::int64_t time_window_ns(const DestinationFolder& folder) const;
    std::optional<std::string> same_bytes(const SourceEntry& file, const std::string& route,
                                          const DestinationFolder& folder, const std::string& name);
    void copy_into(const SourceEntry& file, const std::shared_ptr<DestinationFolder>& folder,
                   const std::string& name, int number, const std::string& route, const Progress& progress);
    void move_bytes(int in, Waiting& waiting, const struct stat& before, const Progress& progress);
    [[noreturn]] void destination_failed(const std::system_error& error, const Waiting& waiting,
                                         std::uint64_t size);
    Descriptor open_source(const SourceEntry& file);
    Descriptor create_temporary(DestinationFolder& folder, std::string& temporary);
    bool name_as(Waiting& file, const std::string& name);
    bool rename_without_replacing(Waiting& file, const std::string& name);
    void refuse_memory(const DestinationFolder& folder) const;
    void confirm_named(const Waiting& file, const std::string& name, const struct stat& copy) const;
    FlushScope names_to_flush() override;
    void flush_to_disk(const std::vector<Waiting>& waiting, const FlushScope& scope) override;
    void read_back(Waiting& file) override;
    bool read_back_from(Waiting& file, int fd, bool uncached);
    void corrupt(Waiting& file) override;
    void discard(Waiting& file) override;
    std::string planned(const Waiting& file) const override;
    void place(Waiting& file) override;
    void abandon();

    DestinationTree tree;
    CopierSettings settings;
    HashingPipe digest;
    DataMover mover;
    HashingPipe check_digest;   // the committer's, for read-backs
    TemporariesList temporaries;
    const std::int64_t started_ns;   // targets changed since are judged by their bytes
    std::vector<std::shared_ptr<DestinationFolder>> named_into;   // names not yet flushed
    std::map<dev_t, bool> tmpfile_works;
    BatchCommit<Waiting, FlushScope> batch;
};
