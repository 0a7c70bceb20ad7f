/*
 * Reduces each file's route and facts to hash keys and compares a later look with the stored set.
 * add() collects the pairs in any order, seal() sorts them and match() finds them by binary
 * search, so seal() must come in between. DriveChanges tallies the answers for the closing look.
 */
#include "device/drive_snapshot.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

namespace {

std::uint64_t first_eight(const QByteArray& digest)
{
    std::uint64_t key = 0;
    std::memcpy(&key, digest.constData(), sizeof key);
    return key;
}

}   // namespace

std::uint64_t DriveSnapshot::route_key(const std::string& route)
{
    return first_eight(QCryptographicHash::hash(QByteArray::fromStdString(route), QCryptographicHash::Sha1));
}

std::uint64_t DriveSnapshot::facts_key(const EntryFacts& facts)
{
    // Five 8-byte integers leave no padding, so the digest depends on the values alone.
    const std::int64_t fields[] = {static_cast<std::int64_t>(facts.size), facts.modified_ns,
                                   facts.changed_ns, static_cast<std::int64_t>(facts.identity.first),
                                   static_cast<std::int64_t>(facts.identity.second)};
    return first_eight(QCryptographicHash::hash(
        QByteArray(reinterpret_cast<const char*>(fields), sizeof fields), QCryptographicHash::Sha1));
}

void DriveSnapshot::add(const std::string& route, const EntryFacts& facts)
{
    files_.emplace_back(route_key(route), facts_key(facts));
}

void DriveSnapshot::seal()
{
    std::sort(files_.begin(), files_.end());
}

DriveSnapshot::Match DriveSnapshot::match(const std::string& route, const EntryFacts& facts) const
{
    const std::uint64_t key = route_key(route);
    // Zero is the lowest facts key, so the search lands on the route's first pair whatever its
    // facts.
    const auto found = std::lower_bound(files_.begin(), files_.end(), std::make_pair(key, std::uint64_t{0}));
    if (found == files_.end() || found->first != key)
        return Match::added;
    return found->second == facts_key(facts) ? Match::same : Match::changed;
}

void DriveChanges::seen(const std::string& route, const EntryFacts& facts)
{
    const DriveSnapshot::Match match = before_.match(route, facts);
    // A changed file still counts as met, so removed() does not report it as well: 10 files with 9
    // met leave 1 removed.
    if (match != DriveSnapshot::Match::added)
        ++met_;
    if (match == DriveSnapshot::Match::same)
        return;
    ++added_or_changed_;
    if (names_.size() < names_kept_)
        names_.push_back(route);
}
