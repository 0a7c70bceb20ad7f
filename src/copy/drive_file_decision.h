#pragma once

#include "copy/copy_policy.h"
#include "copy/file_copier.h"
#include "copy/stored_names.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Each platform's destination tree joins a folder's route and a name.
std::string joined_route(const std::string& route, const std::string& name);

// What becomes of one drive file or folder, the same on every system. A
// file's own name, or the first free one beside it, gets a copy, unless one
// of those names already holds the very same file. The platform's engine
// supplies:
//   tree.current(), tree.find(folder, name) -> Standing
//   tree.accepts(folder, name) -> whether the destination can hold the name
//   copy_into(file, folder, drive name, beside number, route, progress)
//   drive_facts(file) -> copy_policy::FileFacts
//   time_window_ns(folder), started_ns, settings
//   same_bytes(file, route, folder, name) -> the drive's hash when equal
namespace drive_file {

// The drive file's hash when the target `there` at `name` is provably the
// same file; nothing when it is another.
template <typename Engine, typename Folder, typename Standing>
std::optional<std::string> present_as(Engine& engine, const SourceEntry& file, const std::string& route,
                                      const Folder& folder, const std::string& name,
                                      const Standing& there)
{
    using copy_policy::Verdict;
    const copy_policy::FileFacts drive = engine.drive_facts(file);
    const Verdict verdict = copy_policy::judge(drive, there.facts, engine.time_window_ns(folder),
                                               engine.started_ns);
    if (verdict == Verdict::differs)
        return std::nullopt;
    // Equal size and time prove the file only where an earlier record of
    // ours lists this very name for this very drive file (the same drive,
    // the same path on it) with its exact size and time: another unit's
    // file of the same name, size and time is not this one, and the time a
    // destination keeps coarsely may match a later recording of the same
    // size. Anything less is settled by the bytes.
    if (verdict == Verdict::same && engine.settings.known_sha256)
        if (std::optional<std::string> known = engine.settings.known_sha256(
                joined_route(folder.route, name), route, drive.size, drive.modified_ns))
            return known;
    return engine.same_bytes(file, route, folder, name);
}

// The name the drive's `name` is stored under in `folder`: its own where
// the destination takes it, else its safe spelling (stored_names.h).
// Throws NameRefused when the destination takes neither.
template <typename Tree, typename Folder>
std::string stored_name(Tree& tree, const Folder& folder, const std::string& name, const std::string& route)
{
    const std::string stored = stored_names::stored_spelling(
        name, [&](const std::string& candidate) { return tree.accepts(folder, candidate); });
    if (stored.empty())
        throw NameRefused("NoConvert cannot hold the name of " + route
                          + " in any spelling; it was not copied.");
    return stored;
}

// Copies `file` as `drive_name` into the current folder unless it is
// present there; false when present.
template <typename Engine>
bool copy_unless_present(Engine& engine, const SourceEntry& file, const std::string& drive_name,
                         const std::string& route, const FileCopier::Progress& progress)
{
    const auto folder = engine.tree.current();
    const std::string name = stored_name(engine.tree, *folder, drive_name, route);
    for (int number = 1; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(name, number);
        const auto there = engine.tree.find(*folder, candidate);
        using Kind = decltype(there.kind);
        if (there.kind == Kind::none) {
            // Named later, from this same candidate on: the drive name's
            // own numbering, whatever took a name meanwhile.
            engine.copy_into(file, folder, name, number, route, progress);
            return true;
        }
        if (there.kind != Kind::file)
            continue;
        if (const std::optional<std::string> sha256 =
                present_as(engine, file, route, *folder, candidate, there)) {
            const copy_policy::FileFacts drive = engine.drive_facts(file);
            if (engine.settings.file_placed)
                engine.settings.file_placed({joined_route(folder->route, candidate), route, drive.size,
                                             drive.modified_ns, *sha256, CopiedFile::Outcome::present});
            return false;
        }
    }
    throw CopyError(CopyFailure::Code::NoFreeName, {route},
                    "No free name in NoConvert for " + route + "; nothing more was copied.");
}

// The destination folder for the drive folder `name` in `parent`: its own
// name, or the first free one beside it, made; or the first that holds a
// folder already. A file or a link keeps its name. `find(parent, name)`
// says what stands at a name; `open(parent, name, create)` gives the folder,
// or null when the name turned out to hold something else meanwhile.
template <typename Folder, typename Find, typename Open>
std::shared_ptr<Folder> folder_for(const Folder& parent, const std::string& name, Find find, Open open)
{
    for (int number = 1; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const std::string candidate = copy_policy::beside_name(name, number);
        const auto there = find(parent, candidate);
        using Kind = decltype(there.kind);
        if (there.kind != Kind::none && there.kind != Kind::folder)
            continue;
        if (std::shared_ptr<Folder> folder = open(parent, candidate, there.kind == Kind::none))
            return folder;
    }
    throw CopyError(CopyFailure::Code::NoFreeName, {joined_route(parent.route, name)},
                    "No free name in NoConvert for the folder " + joined_route(parent.route, name)
                    + "; nothing more was copied.");
}

}  // namespace drive_file
