#include "device/tree_walker.h"

#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <iostream>

namespace fs = std::filesystem;

namespace {

TreeWalker::Kind kind_of(fs::file_type type)
{
    switch (type) {
    case fs::file_type::regular: return TreeWalker::Kind::file;
    case fs::file_type::directory: return TreeWalker::Kind::folder;
    default: return TreeWalker::Kind::skipped;   // FIFOs, sockets, devices, broken links
    }
}

}  // namespace

TreeWalker::TreeWalker(const fs::path& root) : root_(fs::canonical(root)) {}

void TreeWalker::begin_pass(bool report_links)
{
    walked_.clear();
    report_links_ = report_links;
}

std::vector<fs::directory_entry> TreeWalker::list(const fs::path& folder) const
{
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        entries.push_back(entry);
    return entries;
}

TreeWalker::Kind TreeWalker::classify(const fs::directory_entry& entry) const
{
    // The listing's own type is used where it has one: no stat per entry.
    std::error_code error;
    bool is_link = entry.is_symlink(error);
    if (!error && is_link)
        return classify_link(entry);
    bool is_file = !error && entry.is_regular_file(error);
    bool is_folder = !error && !is_file && entry.is_directory(error);
    if (error)
        throw fs::filesystem_error("cannot test", entry.path(), error);
    return is_file ? Kind::file : is_folder ? Kind::folder : Kind::skipped;
}

TreeWalker::Kind TreeWalker::classify_link(const fs::directory_entry& entry) const
{
    std::error_code error;
    fs::path resolved = fs::canonical(entry.path(), error);
    if (error)
        return Kind::skipped;   // dangling or looping link: neither file nor folder
    if (!is_inside_root(resolved)) {
        if (report_links_)
            std::cout << "Skipped link leading outside the drive: " << entry.path().string()
                      << " -> " << resolved.string() << std::endl;
        return Kind::skipped;
    }
    fs::file_type type = fs::status(resolved, error).type();
    if (error)
        throw fs::filesystem_error("cannot test", entry.path(), error);
    return kind_of(type);
}

bool TreeWalker::is_inside_root(const fs::path& resolved) const
{
    return std::mismatch(root_.begin(), root_.end(), resolved.begin(), resolved.end()).first
        == root_.end();
}

bool TreeWalker::enter(const fs::path& folder)
{
    const std::optional<Identity> identity = folder_identity(folder);
    if (!identity)
        throw fs::filesystem_error("cannot open folder", folder,
                                   std::error_code(errno, std::generic_category()));
    if (excluded_.count(*identity))
        return false;
    return walked_.insert(*identity).second;
}

void TreeWalker::exclude(const fs::path& folder)
{
    if (const std::optional<Identity> identity = folder_identity(folder))
        excluded_.insert(*identity);
}
