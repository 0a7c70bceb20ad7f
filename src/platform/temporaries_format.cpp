/*
 * Makes and recognises the names of temporaries and turns routes into list lines and back;
 * route_of undoes line_of, so a route with a newline in it still fills one line.
 */
#include "platform/temporaries_format.h"

#include <cstdio>

namespace temporaries_format {

std::string fresh_name(std::mt19937_64& random)
{
    char name[40];
    // Prefix 6, zero-padded hex digits 16 and suffix 5 give the 27 characters looks_like_temporary
    // counts.
    std::snprintf(name, sizeof name, ".velm-%016llx.part", static_cast<unsigned long long>(random()));
    return name;
}

bool looks_like_temporary(const std::string& name)
{
    return name.size() == 27 && name.compare(0, 6, ".velm-") == 0
        && name.compare(22, 5, ".part") == 0;
}

std::string line_of(const std::string& route)
{
    std::string out;
    for (char c : route) {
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
        if (line[i] == '\\' && i + 1 < line.size()) {
            // An escaped n becomes a newline, another escaped character itself.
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
    // "a/b/c" splits into "a/b" and "c".
    const std::size_t cut = route.rfind('/');
    if (cut == std::string::npos)
        return {"", route};
    return {route.substr(0, cut), route.substr(cut + 1)};
}

}  // namespace temporaries_format
