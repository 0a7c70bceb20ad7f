#include "copy/file_copier.h"

#include "copy/batch_commit.h"
#include "copy/copy_policy.h"
#include "copy/destination.h"
#include "copy/stored_names.h"
#include "copy/temporaries_list.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One drive file's way, the same on every system, each step of it carried
// out by the destination (destination.h):
//   copy(): its stored name (stored_name), then the first of its beside
//     names that is free or holds this very file (Destination::find, and
//     present_as: an earlier record or Destination::same_bytes);
//   copy_into(): Destination::create_temporary and Destination::write, and
//     into the batch (batch_commit.h), which flushes it
//     (Destination::flush), reads it back (read_back: Destination::read_back)
//     and names it (place: Destination::name), or discards it (discard:
//     Destination::discard); file_placed then gives its row to the record
//     and the catalog.

namespace fs = std::filesystem;
using Folder = Destination::Folder;

namespace {

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct FileCopier::Engine final : BatchCommit::Steps {
    Engine(const fs::path& path, CopierSettings copier_settings)
        : settings(std::move(copier_settings)), destination(open_destination(path, settings)),
          root(destination->root()), current(root),
          temporaries(*destination, settings.temporaries_list), started_ns(now_ns()),
          batch(*this, settings, destination->batch_file_limit(settings.batch_files), destination->text(),
                std::make_unique<CommitThread>(settings.start_commit_thread))
    {
        refuse_memory(*root);
        temporaries.remove_leftovers();
    }
    ~Engine() { abandon(); }

    // The tree of folders.
    FolderIdentity enter(const std::string& name);
    void leave();
    std::string stored_name(const Folder& folder, const std::string& name, const std::string& route);
    std::shared_ptr<Folder> folder_for(const Folder& parent, const std::string& name);
    void refuse_memory(const Folder& folder) const;

    // One file.
    bool copy_unless_present(const SourceEntry& file, const std::string& drive_name, const std::string& route,
                             const Progress& progress);
    std::optional<CopiedFile> present_as(const SourceEntry& file, const std::string& route,
                                         const Folder& folder, const std::string& name, const Standing& there);
    void copy_into(const SourceEntry& file, const std::shared_ptr<Folder>& folder, const std::string& name,
                   int number, const std::string& route, const Progress& progress);

    // The batch's steps.
    BatchCommit::Flush names_to_flush() override { return destination->flush_scope(); }
    void flush_to_disk(const std::vector<PendingCopy>& copies, const BatchCommit::Flush& scope) override
    {
        destination->flush(copies, *scope);
    }
    void corrupt(PendingCopy& copy) override { destination->corrupt(copy); }
    void read_back(PendingCopy& copy) override
    {
        ReadBackCheck check(settings, copy);
        destination->read_back(copy, check);
    }
    std::string planned(const PendingCopy& copy) const override
    {
        return joined_route(copy.folder->route,
                            copy_policy::beside_name(copy.name, copy.number, destination->name_limit()));
    }
    void place(PendingCopy& copy) override;
    void discard(PendingCopy& copy) override;
    void abandon();

    CopierSettings settings;
    const std::unique_ptr<Destination> destination;
    const std::shared_ptr<Folder> root;
    std::shared_ptr<Folder> current;
    std::vector<FolderIdentity> above;   // the folders above the current one
    TemporariesList temporaries;
    const std::int64_t started_ns;   // targets changed since are judged by their bytes
    BatchCommit batch;
};

FileCopier::FileCopier(const fs::path& destination_dir, CopierSettings settings)
    : engine_(std::make_unique<Engine>(destination_dir, std::move(settings)))
{
}

FileCopier::~FileCopier() = default;

FolderIdentity FileCopier::destination_identity() const
{
    return engine_->root->identity;
}

bool FileCopier::destination_in_place() const
{
    return engine_->destination->in_place();
}

FolderIdentity FileCopier::enter_folder(const fs::path& name)
{
    return engine_->enter(name.u8string());
}

void FileCopier::leave_folder()
{
    engine_->leave();
}

bool FileCopier::copy(const SourceEntry& file, const fs::path& name, const std::string& route,
                      const Progress& progress)
{
    return engine_->copy_unless_present(file, name.u8string(), route, progress);
}

void FileCopier::finish()
{
    engine_->batch.commit();
    engine_->batch.flush();   // the names of the last batch
    engine_->temporaries.compact();
}

// ---- the tree of folders ---------------------------------------------------

FolderIdentity FileCopier::Engine::enter(const std::string& name)
{
    const Folder& parent = *current;
    const std::string stored = stored_name(parent, name, joined_route(parent.route, name));
    std::shared_ptr<Folder> folder = folder_for(parent, stored);
    above.push_back(parent.identity);
    current = std::move(folder);
    return current->identity;
}

// Only the current folder is held: the way back up is checked against the
// identities of the folders entered.
void FileCopier::Engine::leave()
{
    if (above.empty())
        return;
    std::shared_ptr<Folder> parent = destination->parent_of(*current, above.back());
    above.pop_back();
    current = above.empty() ? root : std::move(parent);
}

// The name the drive's `name` is stored under in `folder`: its own where
// the destination takes it, else its safe spelling (stored_names.h).
// Throws NameRefused when the destination takes neither.
std::string FileCopier::Engine::stored_name(const Folder& folder, const std::string& name,
                                            const std::string& route)
{
    const std::string stored = stored_names::stored_spelling(
        name, [&](const std::string& candidate) { return destination->accepts(folder, candidate); });
    if (stored.empty())
        throw NameRefused("NoConvert cannot hold the name of " + route
                          + " in any spelling; it was not copied.");
    return stored;
}

// The destination folder for the drive folder `name` in `parent`: its own
// name, or the first free one beside it, made; or the first that holds a
// folder already. A file or a link keeps its name.
std::shared_ptr<Folder> FileCopier::Engine::folder_for(const Folder& parent, const std::string& name)
{
    for (int number = 1; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(name, number, destination->name_limit());
        const Standing there = destination->find(parent, candidate);
        if (there.kind != Standing::Kind::none && there.kind != Standing::Kind::folder)
            continue;
        // Null when the name turned out to hold something else meanwhile.
        if (std::shared_ptr<Folder> folder =
                destination->open_folder(parent, candidate, there.kind == Standing::Kind::none))
            return folder;
    }
    throw CopyError(CopyFailure::Code::NoFreeName, {joined_route(parent.route, name)},
                    "No free name in NoConvert for the folder " + joined_route(parent.route, name)
                    + "; nothing more was copied.");
}

// A file system that keeps files in memory loses them at the next restart:
// nothing copied there could be reported as on stable storage.
void FileCopier::Engine::refuse_memory(const Folder& folder) const
{
    const char* kind = destination->in_memory(folder);
    if (kind && !settings.allow_memory_destination)
        throw CopyError("NoConvert" + (folder.route.empty() ? std::string() : "/" + folder.route) + " is on "
                        + kind + ", which keeps files in memory only and loses them at a restart; "
                        + "choose a folder on a disk. Nothing was copied there.");
}

// ---- one file ----------------------------------------------------------------

// Copies `file` as `drive_name` into the current folder unless it is
// present there; false when present. A file's own name, or the first free
// one beside it, gets a copy, unless one of those names already holds the
// very same file.
bool FileCopier::Engine::copy_unless_present(const SourceEntry& file, const std::string& drive_name,
                                             const std::string& route, const Progress& progress)
{
    const std::shared_ptr<Folder> folder = current;
    const std::string name = stored_name(*folder, drive_name, route);
    for (int number = 1; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(name, number, destination->name_limit());
        const Standing there = destination->find(*folder, candidate);
        if (there.kind == Standing::Kind::none) {
            // Named later, from this same candidate on: the drive name's
            // own numbering, whatever took a name meanwhile.
            copy_into(file, folder, name, number, route, progress);
            return true;
        }
        if (there.kind != Standing::Kind::file)
            continue;
        if (std::optional<CopiedFile> present = present_as(file, route, *folder, candidate, there)) {
            if (settings.file_placed)
                settings.file_placed(*present);
            return false;
        }
    }
    throw CopyError(CopyFailure::Code::NoFreeName, {route},
                    "No free name in NoConvert for " + route + "; nothing more was copied.");
}

// The drive file as found present at `name`, with its hash, when the target
// `there` is provably the same file; nothing when it is another.
std::optional<CopiedFile> FileCopier::Engine::present_as(const SourceEntry& file, const std::string& route,
                                                         const Folder& folder, const std::string& name,
                                                         const Standing& there)
{
    using copy_policy::Verdict;
    const EntryFacts facts = file.facts();
    const copy_policy::FileFacts drive{facts.size, facts.modified_ns, 0};
    const Verdict verdict =
        copy_policy::judge(drive, there.facts, destination->time_window_ns(folder), started_ns);
    if (verdict == Verdict::differs)
        return std::nullopt;
    const std::string stored = joined_route(folder.route, name);
    CopiedFile present{stored, route, drive.size, drive.modified_ns, {}, CopiedFile::Outcome::present,
                       file.file_identity(), stored_identity(there)};
    // Equal size and time prove nothing by themselves (another unit's
    // recording, a file written anew with its time set back, a copy changed
    // in place): only a record of this drive file and this copy whose
    // identities are still theirs vouches without reading. Anything less is
    // settled by the bytes.
    if (verdict == Verdict::same && settings.recorded)
        for (const copy_policy::Recorded& recorded : settings.recorded(stored, route, drive.size, drive.modified_ns))
            if (copy_policy::record_vouches(recorded, present.drive_identity, present.stored_identity)) {
                present.sha256 = recorded.sha256;
                return present;
            }
    std::optional<std::string> sha256 = destination->same_bytes(file, route, folder, name);
    if (!sha256)
        return std::nullopt;
    present.sha256 = std::move(*sha256);
    return present;
}

void FileCopier::Engine::copy_into(const SourceEntry& file, const std::shared_ptr<Folder>& folder,
                                   const std::string& name, int number, const std::string& route,
                                   const Progress& progress)
{
    refuse_memory(*folder);
    PendingCopy copy;
    copy.folder = folder;
    copy.name = name;
    copy.number = number;
    copy.route = route;
    destination->create_temporary(copy, file, temporaries);
    try {
        destination->write(copy, file, progress);
    } catch (const std::system_error& error) {
        discard(copy);
        destination->write_failed(error, copy);
    } catch (...) {
        discard(copy);
        throw;
    }
    batch.add(std::move(copy));
}

// ---- naming and discarding ---------------------------------------------------

// The drive name's own numbering from the candidate planned: a name taken
// since (by a copy of this batch, or another spelling of one name) gives
// the next name of the drive file's, never a name beside the taken one, so
// the next insertion finds the file again.
void FileCopier::Engine::place(PendingCopy& copy)
{
    for (int number = copy.number; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(copy.name, number, destination->name_limit());
        if (!destination->name(copy, candidate))
            continue;   // taken since it was tested (another spelling of one name)
        if (!copy.temporary->name.empty())
            temporaries.release(*copy.folder, copy.temporary->name);
        copy.stored = joined_route(copy.folder->route, candidate);
        // As it stands once named (naming changes its status-change time).
        const Standing named = destination->find(*copy.folder, candidate);
        if (named.kind == Standing::Kind::file)
            copy.stored_identity = stored_identity(named);
        copy.temporary.reset();
        return;
    }
    throw CopyError(CopyFailure::Code::NoFreeName, {copy.route},
                    "No free name in NoConvert for " + copy.route + "; nothing more was copied.");
}

// A removal that fails keeps the name listed: the next copy into this
// destination removes it.
void FileCopier::Engine::discard(PendingCopy& copy)
{
    if (!copy.temporary)
        return;
    const bool removed = destination->discard(copy);
    if (removed && !copy.temporary->name.empty())
        temporaries.release(*copy.folder, copy.temporary->name);
    copy.temporary.reset();
}

void FileCopier::Engine::abandon()
{
    batch.abandon();
    try {
        temporaries.compact();
    } catch (...) {
        // The next copy removes what is listed.
    }
}
