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
// and the spare ones listed ahead (a batch of names per flush of the list).
// The platform's list writes them; this keeps the account.
class Names {
public:
    // Lines are appended to the list with `append`, durably, before
    // any of their names is handed out.
    using Append = std::function<void(const std::vector<std::string>& routes)>;

    Names();
    // A fresh name for a temporary in the folder at `folder_route`.
    std::string reserve(const std::string& folder_route, const Append& append);
    // The temporary at `route` is named or removed.
    void release(const std::string& route);
    // Lets the spare names go: the routes still in hand, for the list to be
    // rewritten with; nothing when this copy never listed a name.
    std::optional<std::vector<std::string>> settle();

private:
    std::mt19937_64 random_;
    std::set<std::string> in_hand_;   // routes from the destination
    std::string pool_folder_;         // the folder the spare names are for
    std::vector<std::string> pool_;   // listed, not yet used
    bool listed_ = false;             // the list holds names of this copy's
};

}  // namespace temporaries_format
