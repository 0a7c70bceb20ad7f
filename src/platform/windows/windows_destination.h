#pragma once

#include "copy/destination.h"
#include "copy/file_copier.h"
#include "copy/sha256.h"
#include "platform/windows/destination_tree.h"
#include "platform/windows/source_handles.h"
#include "platform/windows/win32_io.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The destination on Windows: a copy's temporary, its bytes and a present
// file's bytes in file_copier.cpp, the commit's calls in copier_commit.cpp,
// the temporaries list's file in temporaries_file.cpp.

namespace windows_copy {

// A copy's file under its listed name, held open (shared for reading back
// and for its move) until it is named.
struct Temporary final : Destination::Temporary {
    Win32Handle file;
    FolderIdentity identity{};   // the file written, once complete
};

// The folders named into since the last flush, taken when a batch is
// handed over: the committer never looks at the tree.
struct NamedFolders final : Destination::FlushScope {
    std::vector<std::shared_ptr<DestinationFolder>> folders;
};

inline DestinationFolder& folder_of(const PendingCopy& copy)
{
    return static_cast<DestinationFolder&>(*copy.folder);
}

inline Temporary& temporary_of(const PendingCopy& copy)
{
    return static_cast<Temporary&>(*copy.temporary);
}

}  // namespace windows_copy

class WindowsDestination final : public Destination {
public:
    WindowsDestination(const std::filesystem::path& destination, const CopierSettings& settings);

    std::string text() const override { return tree.text(); }
    std::shared_ptr<Folder> root() const override { return tree.root_folder(); }
    bool in_place() const override { return tree.in_place(); }
    std::size_t batch_file_limit(std::size_t wanted) const override { return wanted; }
    copy_policy::NameLimit name_limit() const override { return copy_policy::UTF16_NAMES; }

    Standing find(const Folder& folder, const std::string& name) override;
    bool accepts(const Folder& folder, const std::string& name) override;
    const char* in_memory(const Folder&) const override { return nullptr; }
    std::int64_t time_window_ns(const Folder&) const override { return tree.time_window_ns(); }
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
    [[noreturn]] void destination_failed(DWORD error, const PendingCopy& copy);
    HANDLE readable(const SourceEntry& file, const std::string& route);

    DestinationTree tree;
    const CopierSettings& settings;
    std::vector<std::shared_ptr<DestinationFolder>> named_into;   // names not yet flushed
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> theirs;
    Sha256 digest;
    // The committer's, for read-backs.
    std::unique_ptr<AlignedBuffer> read_buffer;
    Sha256 check_digest;
};
