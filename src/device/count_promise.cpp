/*
 * Checks that each file counted in a first pass is met in a second, by comparing sorted hashes of
 * the routes. The calls go in order: counted() for each file, seal() once, met() for each file of
 * the second pass, then missing_count() and missing(). The temporary file serves only to name the
 * missing; the count works without it.
 */
#include "device/count_promise.h"

#include <QDir>

#include <algorithm>

CountPromise::CountPromise() : names_(QDir::tempPath() + "/velm-tarrow-count-XXXXXX")
{
    names_kept_ = names_.open();
}

std::uint64_t CountPromise::key_of(const std::string& route)
{
    std::uint64_t hash = 1469598103934665603ull;   // FNV-1a
    for (unsigned char c : route) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

void CountPromise::counted(const std::string& route)
{
    keys_.push_back(key_of(route));
    // The extra byte is c_str()'s terminator, which separates the routes. After one failed write
    // no more are tried.
    if (names_kept_)
        names_kept_ = names_.write(route.c_str(), static_cast<qint64>(route.size() + 1))
            == static_cast<qint64>(route.size() + 1);
}

void CountPromise::seal()
{
    // met_ is matched to keys_ by position, so no key may be added after this.
    std::sort(keys_.begin(), keys_.end());
    met_.assign(keys_.size(), false);
}

void CountPromise::met(const std::string& route)
{
    const std::uint64_t key = key_of(route);
    auto found = std::lower_bound(keys_.begin(), keys_.end(), key);
    // Two routes of one key are both marked by the first met: a miss may
    // then go unnamed, never the other way round.
    for (; found != keys_.end() && *found == key; ++found) {
        const auto index = static_cast<std::size_t>(found - keys_.begin());
        // Each call marks one entry, so a route counted twice must be met twice.
        if (!met_[index]) {
            met_[index] = true;
            return;
        }
    }
}

std::size_t CountPromise::missing_count() const
{
    return static_cast<std::size_t>(std::count(met_.begin(), met_.end(), false));
}

std::vector<std::string> CountPromise::missing(std::size_t limit)
{
    std::vector<std::string> routes;
    // Without a complete file of names the result is empty, while missing_count() still tells how
    // many.
    if (!names_kept_ || !names_.flush() || !names_.seek(0))
        return routes;
    std::vector<bool> told(met_.size(), false);
    std::string route;
    char c = 0;
    while (routes.size() < limit && names_.getChar(&c)) {
        if (c != '\0') {
            route += c;
            continue;
        }
        const std::uint64_t key = key_of(route);
        const auto found = std::lower_bound(keys_.begin(), keys_.end(), key);
        const auto index = static_cast<std::size_t>(found - keys_.begin());
        // Only the first entry of a key is looked at, so fewer routes may be named than
        // missing_count() gives.
        if (found != keys_.end() && *found == key && !met_[index] && !told[index]) {
            told[index] = true;
            routes.push_back(route);
        }
        route.clear();
    }
    return routes;
}
