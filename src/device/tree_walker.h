#pragma once

#include "copy/file_copier.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

// What one pass does with the entries the walk reaches.
class TreeVisitor {
public:
    virtual ~TreeVisitor() = default;

    // Whether files must be opened before `file` (copying) or the listing's
    // word is enough (counting).
    virtual bool opens_files() const = 0;
    // A regular file; `entry` is null when opens_files() is false. `facts`
    // are the listing's word for it, or the opened entry's.
    virtual void file(const SourceEntry* entry, const std::filesystem::path& name,
                      const std::string& route, const EntryFacts& facts) = 0;
    // An entry that cannot be read (a folder that cannot be listed or
    // opened, a file gone since it was listed, one that another file
    // system covers); the walk goes on.
    virtual void unreadable(const std::string& route, const std::string& reason) = 0;
    // Before and after the walk enters a folder.
    virtual void enter_folder(const std::filesystem::path& name) = 0;
    virtual void leave_folder() = 0;
    // A link leading outside the drive, skipped.
    virtual void outside(const std::string& route) = 0;
    // Checked before every entry; true ends the walk.
    virtual bool stopped() const = 0;
};

// The one walk of a source tree that both passes share. Entries are
// handled in the order the listing gives them, read as they are handled
// (one descriptor a level, whatever the folder holds); a fixed list of
// names is skipped at every depth. Links inside the drive are followed, so a folder
// is walked under every route that reaches it; only a folder that is
// already on the current route (a cycle) is not entered. A pass that opens
// more than `budget` entries ends with a CopyError.
class TreeWalker {
public:
    TreeWalker(SourceFolder& root, std::uint64_t budget);

    // Keeps the walk out of the folder with `identity` (the destination,
    // should it lie inside the source).
    void exclude(const FolderIdentity& identity);

    void walk(TreeVisitor& visitor);

    static bool is_ignored(const std::filesystem::path& name);

private:
    void walk_folder(SourceFolder& folder, const std::string& route, TreeVisitor& visitor);
    void handle(const SourceFolder& folder, const ListedEntry& listed, const std::string& route,
                TreeVisitor& visitor);
    std::optional<SourceFolder> open_folder(const SourceEntry& entry);
    void enter(SourceFolder& folder, const std::filesystem::path& name, const std::string& route,
               TreeVisitor& visitor);
    void spend();

    SourceFolder& root_;
    std::uint64_t budget_;
    std::uint64_t spent_ = 0;
    std::vector<FolderIdentity> route_;   // folders on the current route
    std::set<FolderIdentity> excluded_;
};
