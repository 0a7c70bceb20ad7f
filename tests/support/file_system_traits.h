#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// What the file system under a folder can hold, probed there. Cases that
// need more than every system offers (Windows, and Wine with it, folds
// letter case, takes only Unicode names and often makes no links) skip
// with a reason instead of failing.
namespace file_system_traits {

namespace detail {

inline bool make_file(const std::filesystem::path& path)
{
    std::ofstream out(path);
    return static_cast<bool>(out << 'x');
}

inline void remove_quietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace detail

// Symbolic links can be made and are seen as links.
inline bool makes_links(const std::filesystem::path& folder)
{
    const std::filesystem::path link = folder / ".probe-link";
    std::error_code error;
    std::filesystem::create_symlink(".probe-target", link, error);
    const bool made = !error && std::filesystem::is_symlink(link);
    detail::remove_quietly(link);
    return made;
}

// "a" and "A" are two names, and a name may be any bytes but '/' and NUL
// ('\\' and bytes that are not UTF-8 included), as on Linux.
inline bool takes_any_byte_names(const std::filesystem::path& folder)
{
    const std::filesystem::path lower = folder / ".probe-name";
    const std::filesystem::path upper = folder / ".PROBE-NAME";
    bool distinct = false;
    if (detail::make_file(lower)) {
        distinct = !std::filesystem::exists(upper);
        detail::remove_quietly(lower);
    }
    try {
        const std::filesystem::path raw = folder / std::string(".probe\\\xff");
        const bool raw_kept = detail::make_file(raw) && std::filesystem::exists(raw)
            && raw.filename().string() == std::string(".probe\\\xff");
        detail::remove_quietly(raw);
        return distinct && raw_kept;
    } catch (const std::exception&) {   // the name cannot even be formed
        return false;
    }
}

}  // namespace file_system_traits
