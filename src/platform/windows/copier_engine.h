#pragma once

#include "copy/batch_commit.h"
#include "copy/file_copier.h"
#include "copy/sha256.h"
#include "platform/windows/destination_tree.h"
#include "platform/windows/source_handles.h"
#include "platform/windows/temporaries_list.h"
#include "platform/windows/win32_io.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The Windows copier's state and steps: one file's decision and copy in
// file_copier.cpp, the commit of a batch in copier_commit.cpp.

// A copy waiting for its batch's flush before it gets its name. The
// temporary stays open (shared for reading back and for its move) until
// then.
struct Waiting {
    std::shared_ptr<DestinationFolder> folder;
    Win32Handle file;
    std::string name;        // the drive's name: its beside names are tried
    int number = 1;          // from this one on (copy_policy::beside_name)
    std::string temporary;   // its name until it is named
    std::string route;       // on the drive
    std::string stored;      // once named
    FolderIdentity identity{};
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::string sha256;      // of the bytes read from the source
};

// The folders named into since the last flush, taken when a batch is
// handed over: the committer never looks at the tree.
struct NamedFolders {
    std::vector<std::shared_ptr<DestinationFolder>> folders;
};

inline std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct FileCopier::Engine final : BatchCommit<Waiting, NamedFolders>::Steps {
    Engine(const std::filesystem::path& destination, CopierSettings copier_settings)
        : tree(destination), settings(std::move(copier_settings)),
          temporaries(settings.temporaries_list), started_ns(now_ns()),
          batch(*this, settings, settings.batch_files, tree.text(),
                std::make_unique<CommitThread>(settings.start_commit_thread))
    {
        temporaries.remove_leftovers(tree.path());
    }
    ~Engine() { abandon(); }

    copy_policy::FileFacts drive_facts(const SourceEntry& file) const;
    std::int64_t time_window_ns(const DestinationFolder&) const { return tree.time_window_ns(); }
    std::optional<std::string> same_bytes(const SourceEntry& file, const std::string& route,
                                          const DestinationFolder& folder, const std::string& name);
    void copy_into(const SourceEntry& file, const std::shared_ptr<DestinationFolder>& folder,
                   const std::string& name, int number, const std::string& route, const FileCopier::Progress& progress);
    void move_bytes(const SourceEntry::Handle& source, Waiting& copy, const FileCopier::Progress& progress);
    [[noreturn]] void destination_failed(DWORD error, const Waiting& copy);
    HANDLE readable(const SourceEntry& file, const std::string& route);
    Win32Handle create_temporary(DestinationFolder& folder, std::string& temporary);
    NamedFolders names_to_flush() override;
    void flush_to_disk(const std::vector<Waiting>& waiting, const NamedFolders& named) override;
    void read_back(Waiting& file) override;
    void corrupt(Waiting& file) override;
    std::string planned(const Waiting& file) const override;
    void place(Waiting& file) override;
    void discard(Waiting& file) override;
    void abandon();

    DestinationTree tree;
    const CopierSettings settings;
    TemporariesList temporaries;
    const std::int64_t started_ns;   // targets changed since are judged by their bytes
    std::vector<std::shared_ptr<DestinationFolder>> named_into;   // names not yet flushed
    BatchCommit<Waiting, NamedFolders> batch;
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> theirs;
    Sha256 digest;
    // The committer's, for read-backs.
    std::unique_ptr<AlignedBuffer> read_buffer;
    Sha256 check_digest;
};

