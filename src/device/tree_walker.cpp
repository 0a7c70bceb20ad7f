#include "device/tree_walker.h"

#include <algorithm>
#include <array>

namespace fs = std::filesystem;

namespace {

// Names skipped at every depth, files and folders alike (case-sensitive).
const std::array<fs::path, 3> ignore_list = {"lost+found", "System Volume Information",
                                             "personal.id"};

std::string joined(const std::string& route, const fs::path& name)
{
    return route.empty() ? name.u8string() : route + "/" + name.u8string();
}

}  // namespace

TreeWalker::TreeWalker(SourceFolder& root, std::uint64_t budget) : root_(root), budget_(budget) {}

void TreeWalker::exclude(const FolderIdentity& identity)
{
    excluded_.insert(identity);
}

bool TreeWalker::is_ignored(const fs::path& name)
{
    return std::any_of(ignore_list.begin(), ignore_list.end(),
                       [&](const fs::path& ignored) { return name.native() == ignored.native(); });
}

void TreeWalker::walk(TreeVisitor& visitor)
{
    spent_ = 0;
    route_.assign(1, root_.identity());
    root_.rewind();
    walk_folder(root_, "", visitor);
}

void TreeWalker::walk_folder(SourceFolder& folder, const std::string& route, TreeVisitor& visitor)
{
    for (;;) {
        std::optional<ListedEntry> listed;
        try {
            listed = folder.next_listed();
        } catch (const std::system_error& error) {
            visitor.unreadable(route.empty() ? "." : route, error.what());
            return;
        }
        if (!listed || visitor.stopped())
            return;
        if (!is_ignored(listed->name))
            handle(folder, *listed, joined(route, listed->name), visitor);
    }
}

void TreeWalker::handle(const SourceFolder& folder, const ListedEntry& listed,
                        const std::string& route, TreeVisitor& visitor)
{
    spend();
    if (listed.kind == SourceKind::skipped)
        return;
    if (listed.kind == SourceKind::file && !visitor.opens_files()) {
        visitor.file(nullptr, listed.name, route, folder.facts_of(listed.name).value_or(EntryFacts{}));
        return;
    }
    // Opened beneath the root: what is used is what was tested. Only the
    // drive's own failures are the entry's; the visitor's go on up.
    std::optional<SourceEntry> entry;
    try {
        entry.emplace(folder.open(listed.name));
    } catch (const std::system_error& error) {
        visitor.unreadable(route, error.what());
        return;
    }
    switch (entry->kind()) {
    case SourceKind::file:
        visitor.file(visitor.opens_files() ? &*entry : nullptr, listed.name, route, entry->facts());
        return;
    case SourceKind::folder:
        break;
    case SourceKind::outside:
        // Only a link leads outside; a file or folder said to (refused by
        // where the program runs) is one the drive holds and was not read.
        if (listed.kind == SourceKind::unresolved)
            visitor.outside(route);
        else
            visitor.unreadable(route, "it cannot be opened as part of the drive");
        return;
    case SourceKind::covered:
        // What is seen there is another file system's, and what the drive
        // holds there is hidden: never the drive's whole tree.
        visitor.unreadable(route, "another file system is mounted over it, hiding what the drive holds there");
        return;
    default:
        // A dangling or looping link is skipped; a file or folder listed
        // and then not found is the drive's, and was not read.
        if (listed.kind != SourceKind::unresolved)
            visitor.unreadable(route, "it is gone from the drive since it was listed");
        return;
    }
    // The entry is let go before the folder is walked: a level costs one
    // descriptor.
    std::optional<SourceFolder> inner;
    try {
        inner = open_folder(*entry);
    } catch (const std::system_error& error) {
        visitor.unreadable(route, error.what());
        return;
    }
    entry.reset();
    if (inner)
        enter(*inner, listed.name, route, visitor);
}

// The folder to walk; nothing for the destination or a cycle.
std::optional<SourceFolder> TreeWalker::open_folder(const SourceEntry& entry)
{
    const FolderIdentity identity = entry.identity();
    if (excluded_.count(identity)
        || std::find(route_.begin(), route_.end(), identity) != route_.end())
        return std::nullopt;
    return entry.open_folder();
}

void TreeWalker::enter(SourceFolder& folder, const fs::path& name, const std::string& route,
                       TreeVisitor& visitor)
{
    visitor.enter_folder(name);
    route_.push_back(folder.identity());
    walk_folder(folder, route, visitor);
    route_.pop_back();
    visitor.leave_folder();
}

void TreeWalker::spend()
{
    if (++spent_ > budget_)
        throw CopyError(CopyFailure::Code::TooManyEntries, {std::to_string(budget_)},
                        "The drive holds more entries than a copy walks ("
                        + std::to_string(budget_) + "), links may loop; nothing more was copied.");
}
