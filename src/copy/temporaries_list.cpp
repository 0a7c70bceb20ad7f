#include "copy/temporaries_list.h"

namespace fs = std::filesystem;

TemporariesList::TemporariesList(Destination& destination, fs::path file)
    : destination_(destination), file_(std::move(file))
{
}

void TemporariesList::remove_leftovers()
{
    if (file_.empty())
        return;
    const std::string text = destination_.read_list(file_);
    if (text.empty())
        return;   // nothing was left: no list, or an empty one
    std::vector<std::string> kept;   // still there: tried again next time
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string route = temporaries_format::route_of(text.substr(start, end - start));
        start = end + 1;
        const auto [folder, name] = temporaries_format::split(route);
        if (!temporaries_format::looks_like_temporary(name))
            continue;
        if (!destination_.remove_leftover(folder, name))
            kept.push_back(route);
    }
    write(kept, false);
}

std::string TemporariesList::reserve(const Destination::Folder& folder)
{
    return names_.reserve(folder.route, [this](const std::vector<std::string>& routes, bool replace) {
        write(routes, !replace);
    });
}

void TemporariesList::release(const Destination::Folder& folder, const std::string& name)
{
    names_.release(joined_route(folder.route, name));
}

void TemporariesList::compact()
{
    if (const std::optional<std::vector<std::string>> in_hand = names_.settle())
        write(*in_hand, false);
}

// Written and flushed before the names are used; a list that cannot be
// written stops the copy, since a crash would then leave files nobody
// removes. A whole list replaces the old one at once (a crash in between
// leaves the one or the other, never neither).
void TemporariesList::write(const std::vector<std::string>& routes, bool append)
{
    if (file_.empty())
        return;
    std::string text;
    for (const std::string& route : routes)
        text += temporaries_format::line_of(route) + '\n';
    destination_.write_list(file_, text, append);
}
