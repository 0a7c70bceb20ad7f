#pragma once

#include <cstddef>
#include <random>
#include <string>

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

}  // namespace temporaries_format
