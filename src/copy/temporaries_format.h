#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

// The form of the named temporaries a copy creates (where a file system has
// no unnamed ones) and of the list that keeps their names until they are
// named or removed, the same on every system: one route from the
// destination a line, names joined by '/', a backslash and a newline in a
// name written as "\\" and "\n".
namespace temporaries_format {

// Names listed at a time: one flush of the list covers several copies.
constexpr std::size_t NAMES_PER_FLUSH = 16;
// Lines the list may hold before it is rewritten with the names in hand
// alone (besides twice their number): a copy through many folders never
// lets it grow.
constexpr std::size_t LINES_BEFORE_REWRITE = 4 * NAMES_PER_FLUSH;

// A fresh name of the form every temporary takes.
std::string fresh_name(std::mt19937_64& random);
// Whether `name` has that form (only such names are ever removed).
bool looks_like_temporary(const std::string& name);

// One route as a line of the list (without its newline), and back.
std::string line_of(const std::string& route);
std::string route_of(const std::string& line);

// A route split at its last '/': the folder ("" for the top) and the name.
struct SplitRoute {
    std::string folder;
    std::string name;
};
SplitRoute split(const std::string& route);

// The names of one copy's temporaries that its list holds: those in hand
// and the spare ones listed ahead (a batch of names per flush of the list,
// for one folder; those left unused when the copy moves on are let go).
// The platform's list writes them; this keeps the account, so the list
// stays bounded by the names in use.
class Names {
public:
    // Lines are written to the list with `write`, durably, before any of
    // their names is handed out: appended, or (`replace`) as the whole list,
    // replaced at once.
    using Write = std::function<void(const std::vector<std::string>& routes, bool replace)>;

    Names();
    // A fresh name for a temporary in the folder at `folder_route`.
    std::string reserve(const std::string& folder_route, const Write& write);
    // The temporary at `route` is named or removed.
    void release(const std::string& route);
    // Lets the spare names go: the routes still in hand, for the list to be
    // rewritten with; nothing when this copy never listed a name.
    std::optional<std::vector<std::string>> settle();

    // Names in hand or listed ahead, and lines the list holds.
    std::size_t in_hand() const { return in_hand_.size(); }
    std::size_t lines_listed() const { return lines_listed_; }

private:
    void let_spares_go();

    std::mt19937_64 random_;
    std::set<std::string> in_hand_;   // routes from the destination
    std::string pool_folder_;         // the folder the spare names are for
    std::vector<std::string> pool_;   // listed, not yet used
    bool listed_ = false;             // the list holds names of this copy's
    std::size_t lines_listed_ = 0;    // lines written since the list was last replaced
};

}  // namespace temporaries_format
