#pragma once

// The two passes of a copy over the one walk of the drive, as the
// Downloader runs them.

#include "device/count_promise.h"
#include "device/downloader.h"
#include "device/drive_snapshot.h"
#include "copy/offload_record.h"
#include "device/tree_walker.h"
#include "platform/diagnostics.h"

#include <algorithm>
#include <QFile>

namespace downloader_passes {

// Links told of by the count pass that the copy pass does not tell again;
// a drive with more (a hostile one) gets some told twice.
constexpr std::size_t MAX_REMEMBERED_LINKS = 10000;

inline QString text_of(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace downloader_passes

// ---- the two passes over the one walk -------------------------------------

// Counts the files the copy pass will handle; writes nothing.
class Downloader::CountVisitor : public TreeVisitor {
public:
    CountVisitor(Downloader& owner, CountPromise& promise, DriveSnapshot& snapshot)
        : owner_(owner), promise_(promise), snapshot_(snapshot)
    {
    }
    bool opens_files() const override { return false; }
    void file(const SourceEntry*, const std::filesystem::path&, const std::string& route,
              const EntryFacts& facts) override
    {
        ++owner_.file_count_;
        bytes_ += facts.size;
        promise_.counted(route);
        snapshot_.add(route, facts);
    }
    // Told by the copy pass, which meets it again; counted so that a drive
    // whose entries could not be read is never taken for an empty one.
    void unreadable(const std::string&, const std::string&) override { ++owner_.count_unreadable_; }
    std::uint64_t bytes() const { return bytes_; }
    void enter_folder(const std::filesystem::path&) override {}
    void leave_folder() override {}
    void outside(const std::string& route) override
    {
        diagnostics::print_line("Skipped link leading outside the drive: " + downloader_passes::text_of(route));
        if (owner_.reported_links_.size() < downloader_passes::MAX_REMEMBERED_LINKS)
            owner_.reported_links_.insert(route);
    }
    bool stopped() const override { return owner_.is_stopped(); }

private:
    Downloader& owner_;
    CountPromise& promise_;
    DriveSnapshot& snapshot_;
    std::uint64_t bytes_ = 0;
};

// Looks at the drive once more after the copy, reading no file: anything
// added, removed or changed since the count is not in NoConvert as it is.
class Downloader::ClosingVisitor : public TreeVisitor {
public:
    ClosingVisitor(const Downloader& owner, DriveChanges& changes) : owner_(owner), changes_(changes) {}
    bool opens_files() const override { return false; }
    void file(const SourceEntry*, const std::filesystem::path&, const std::string& route,
              const EntryFacts& facts) override
    {
        changes_.seen(route, facts);
    }
    // Told by the copy pass; one that is new since is seen as a removal.
    void unreadable(const std::string&, const std::string&) override {}
    void enter_folder(const std::filesystem::path&) override {}
    void leave_folder() override {}
    void outside(const std::string&) override {}
    bool stopped() const override { return owner_.is_stopped(); }

private:
    const Downloader& owner_;
    DriveChanges& changes_;
};

// Copies each file reached, creating the folders on the way.
class Downloader::CopyVisitor : public TreeVisitor {
public:
    CopyVisitor(Downloader& owner, FileCopier& copier, TreeWalker& walker, CountPromise& promise,
                OffloadRecord& record, bool destination_on_drive)
        : owner_(owner), copier_(copier), walker_(walker), promise_(promise), record_(record),
          destination_on_drive_(destination_on_drive)
    {
    }
    bool opens_files() const override { return true; }
    void file(const SourceEntry* entry, const std::filesystem::path& name, const std::string& route,
              const EntryFacts&) override
    {
        owner_.file_started(text_from_path(name), 0);
        promise_.met(route);
        try {
            copier_.copy(*entry, name, route, [this](std::uint64_t done, std::uint64_t total) {
                owner_.file_progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
            });
        } catch (const NameRefused& error) {
            owner_.name_refused(route, downloader_passes::text_of(error.what()), record_);
        } catch (const SourceError& error) {
            owner_.file_unreadable(route, downloader_passes::text_of(error.what()), record_);
        } catch (const CopyStopped&) {
            owner_.stopped_at(route);
            throw;
        }
        owner_.file_done();
    }
    void unreadable(const std::string& route, const std::string& reason) override
    {
        owner_.file_unreadable(route, downloader_passes::text_of("Cannot read " + route + " from the drive: " + reason),
                               record_);
    }
    void enter_folder(const std::filesystem::path& name) override
    {
        // The walk never descends into its own output, should the
        // destination lie on the drive itself.
        const FolderIdentity made = copier_.enter_folder(name);
        if (destination_on_drive_)
            walker_.exclude(made);
    }
    void leave_folder() override { copier_.leave_folder(); }
    void outside(const std::string& route) override
    {
        // Said once: the count told of the links it met, this one came since.
        if (!owner_.reported_links_.count(route))
            diagnostics::print_line("Skipped link leading outside the drive: " + downloader_passes::text_of(route));
    }
    bool stopped() const override { return owner_.is_stopped(); }

private:
    Downloader& owner_;
    FileCopier& copier_;
    TreeWalker& walker_;
    CountPromise& promise_;
    OffloadRecord& record_;
    const bool destination_on_drive_;
};


// Bytes the copy pass would write: files with no file of their size at
// their path in NoConvert, each counted by what it takes on the drive's
// disk (a copy keeps its holes: a sparse file of 2 GiB holding 4 KiB needs
// about 4 KiB). Walked only when NoConvert has less room than
// the whole drive, so that a copy that cannot fit says so before it begins.
class Downloader::NeedVisitor : public TreeVisitor {
public:
    NeedVisitor(const Downloader& owner, std::filesystem::path destination)
        : owner_(owner), destination_(std::move(destination))
    {
    }
    bool opens_files() const override { return false; }
    void file(const SourceEntry*, const std::filesystem::path&, const std::string& route,
              const EntryFacts& facts) override
    {
        const std::uint64_t size = facts.size;
        std::error_code error;
        const std::filesystem::path target = destination_ / std::filesystem::u8path(route);
        if (!std::filesystem::is_regular_file(target, error)
            || std::filesystem::file_size(target, error) != size)
            bytes_ += std::min(size, facts.allocated);
    }
    void unreadable(const std::string&, const std::string&) override {}
    void enter_folder(const std::filesystem::path&) override {}
    void leave_folder() override {}
    void outside(const std::string&) override {}
    bool stopped() const override { return owner_.is_stopped(); }
    std::uint64_t bytes() const { return bytes_; }

private:
    const Downloader& owner_;
    const std::filesystem::path destination_;
    std::uint64_t bytes_ = 0;
};
