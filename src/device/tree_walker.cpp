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

TreeWalker::TreeWalker(const SourceFolder& root, std::uint64_t budget)
    : root_(root), budget_(budget)
{
}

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
    walk_folder(root_, "", visitor);
}

void TreeWalker::walk_folder(const SourceFolder& folder, const std::string& route,
                             TreeVisitor& visitor)
{
    // The listing is taken once, before its entries are handled.
    for (const ListedEntry& listed : folder.list()) {
        if (visitor.stopped())
            return;
        if (!is_ignored(listed.name))
            handle(folder, listed, joined(route, listed.name), visitor);
    }
}

void TreeWalker::handle(const SourceFolder& folder, const ListedEntry& listed,
                        const std::string& route, TreeVisitor& visitor)
{
    spend();
    if (listed.kind == SourceKind::skipped)
        return;
    if (listed.kind == SourceKind::file && !visitor.opens_files()) {
        visitor.file(nullptr, listed.name, route);
        return;
    }
    // Opened beneath the root: what is used is what was tested.
    SourceEntry entry = folder.open(listed.name);
    switch (entry.kind()) {
    case SourceKind::file:
        visitor.file(&entry, listed.name, route);
        break;
    case SourceKind::folder:
        enter(entry, listed.name, route, visitor);
        break;
    case SourceKind::outside:
        visitor.outside(route);
        break;
    default:
        break;
    }
}

void TreeWalker::enter(const SourceEntry& entry, const fs::path& name, const std::string& route,
                       TreeVisitor& visitor)
{
    const FolderIdentity identity = entry.identity();
    if (excluded_.count(identity)
        || std::find(route_.begin(), route_.end(), identity) != route_.end())
        return;   // the destination, or a cycle
    SourceFolder folder = entry.open_folder();
    visitor.enter_folder(name);
    route_.push_back(identity);
    walk_folder(folder, route, visitor);
    route_.pop_back();
    visitor.leave_folder();
}

void TreeWalker::spend()
{
    if (++spent_ > budget_)
        throw CopyError("The drive holds more entries than a copy walks ("
                        + std::to_string(budget_) + "), links may loop; nothing more was copied.");
}
