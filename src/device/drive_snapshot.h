#pragma once

#include "copy/file_copier.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The drive's files as the count saw them (route, size, times, identity),
// held as two 8-byte keys a file, to tell at the end whether anything was
// added, removed or changed since: the copy is only the drive's whole
// content if the drive stood still while it was read.
class DriveSnapshot {
public:
    void add(const std::string& route, const EntryFacts& facts);
    // No more files: ready to be asked.
    void seal();

    enum class Match { same, changed, added };
    // How a file seen later stands against the snapshot.
    Match match(const std::string& route, const EntryFacts& facts) const;
    std::size_t size() const { return files_.size(); }

private:
    static std::uint64_t route_key(const std::string& route);
    static std::uint64_t facts_key(const EntryFacts& facts);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> files_;   // (route key, facts key), sorted
};

// A closing look at the drive against the count's snapshot.
class DriveChanges {
public:
    DriveChanges(const DriveSnapshot& before, std::size_t names_kept)
        : before_(before), names_kept_(names_kept)
    {
    }
    void seen(const std::string& route, const EntryFacts& facts);

    std::size_t added_or_changed() const { return added_or_changed_; }
    std::size_t removed() const { return before_.size() - met_; }
    bool none() const { return added_or_changed_ == 0 && removed() == 0; }
    // The first routes added or changed.
    const std::vector<std::string>& names() const { return names_; }

private:
    const DriveSnapshot& before_;
    const std::size_t names_kept_;
    std::size_t met_ = 0;
    std::size_t added_or_changed_ = 0;
    std::vector<std::string> names_;
};
