/*
 * Makes and recognises the names of temporaries, converts routes to and from list lines, and keeps
 * count of what the list holds. Names::reserve() hands out names from a pool listed in batches for
 * one folder, release() takes a route out of the account, and settle() gives the routes for a
 * final rewrite. The list itself is written only by the caller, through `write` or with what
 * settle() returns.
 */
#include "copy/temporaries_format.h"

#include <algorithm>
#include <cstdio>

// Each platform's destination tree joins a folder's route and a name.
std::string joined_route(const std::string& route, const std::string& name);

namespace temporaries_format {

std::string fresh_name(std::mt19937_64& random)
{
    char name[40];
    std::snprintf(name, sizeof name, ".velm-%016llx.part", static_cast<unsigned long long>(random()));
    return name;
}

bool looks_like_temporary(const std::string& name)
{
    // The prefix, 16 digits and suffix make 6 + 16 + 5 = 27 characters; these numbers must follow
    // any change to the format in fresh_name().
    return name.size() == 27 && name.compare(0, 6, ".velm-") == 0
        && name.compare(22, 5, ".part") == 0;
}

std::string line_of(const std::string& route)
{
    std::string out;
    for (char c : route) {
        // Doubling the backslash keeps a name holding a backslash and the letter n distinct from
        // one holding a newline.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string route_of(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A backslash ending the line has nothing to escape and is kept.
        if (line[i] == '\\' && i + 1 < line.size()) {
            out += line[i + 1] == 'n' ? '\n' : line[i + 1];
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

SplitRoute split(const std::string& route)
{
    const std::size_t cut = route.rfind('/');
    if (cut == std::string::npos)
        return {"", route};
    return {route.substr(0, cut), route.substr(cut + 1)};
}

Names::Names() : random_(std::random_device{}()) {}

std::string Names::reserve(const std::string& folder_route, const Write& write)
{
    if (pool_folder_ != folder_route || pool_.empty()) {
        // Must run before pool_folder_ changes, because the spares' routes are rebuilt from it.
        let_spares_go();
        pool_folder_ = folder_route;
        std::vector<std::string> routes;
        for (std::size_t i = 0; i < NAMES_PER_FLUSH; ++i) {
            pool_.push_back(fresh_name(random_));
            routes.push_back(joined_route(folder_route, pool_.back()));
        }
        // With 64 lines listed and 20 routes in hand, 16 more make 80, over max(64, 40), so the
        // list is replaced by 36 lines.
        if (lines_listed_ + routes.size() > std::max(LINES_BEFORE_REWRITE, 2 * in_hand_.size())) {
            // Spares let go and names released still stand in the list.
            std::vector<std::string> whole(in_hand_.begin(), in_hand_.end());
            whole.insert(whole.end(), routes.begin(), routes.end());
            write(whole, true);
            lines_listed_ = whole.size();
        } else {
            write(routes, false);
            lines_listed_ += routes.size();
        }
        listed_ = true;
        // Spares are entered too, so taking one from the pool below needs no further entry.
        in_hand_.insert(routes.begin(), routes.end());
    }
    std::string name = pool_.back();
    pool_.pop_back();
    return name;
}

void Names::release(const std::string& route)
{
    // Only the account changes; the line stays in the list until a rewrite.
    in_hand_.erase(route);
}

std::optional<std::vector<std::string>> Names::settle()
{
    if (!listed_)
        return std::nullopt;
    let_spares_go();
    // Counts the rewrite as done, so the caller must replace the list with the routes returned.
    lines_listed_ = in_hand_.size();
    return std::vector<std::string>(in_hand_.begin(), in_hand_.end());
}

// The spare names listed for the folder the copy leaves are never used.
void Names::let_spares_go()
{
    for (const std::string& name : pool_)
        in_hand_.erase(joined_route(pool_folder_, name));
    pool_.clear();
}

}  // namespace temporaries_format
