#pragma once

#include <QTemporaryFile>

#include <cstdint>
#include <string>
#include <vector>

// The files the count pass found, held to by the copy pass: a file counted
// and then not met (gone from the listing between the passes) keeps the
// copy from green and is named. Only an 8-byte key a file is kept in
// memory; the names wait on disk in case they are needed.
class CountPromise {
public:
    CountPromise();

    void counted(const std::string& route);
    // The count pass is over.
    void seal();
    void met(const std::string& route);
    // Routes counted and not met, at most `limit` of them.
    std::vector<std::string> missing(std::size_t limit);
    std::size_t missing_count() const;

private:
    static std::uint64_t key_of(const std::string& route);

    std::vector<std::uint64_t> keys_;   // sorted once sealed
    std::vector<bool> met_;
    QTemporaryFile names_;              // the counted routes, '\0' after each
    bool names_kept_ = false;
};
