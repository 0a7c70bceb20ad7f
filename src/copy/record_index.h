#pragma once

#include <QByteArray>
#include <QString>

#include "platform/volume_facts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The SHA-256 of files already in NoConvert as earlier offload records give
// them, so a file found present is listed with its hash without reading
// its copy. Only the records of the same NoConvert and of the same drive
// count (its UUID; its label where it has none; a drive with neither has no
// history), the latest first; a file is found by its path in NoConvert, its
// path on the drive, size and modification time: a file stored beside
// another unit's, of the same name, size and time, is not this drive file.
class RecordIndex {
public:
    RecordIndex() = default;
    RecordIndex(const QString& record_folder, const QString& no_convert, const VolumeFacts& drive);

    std::optional<std::string> sha256_of(const std::string& stored, const std::string& route,
                                         std::uint64_t size, std::int64_t modified_ns) const;
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::uint64_t key;
        std::array<unsigned char, 32> sha256;
    };
    void read(const QString& path, const QString& no_convert, const QByteArray& drive);
    static bool parse_entry(const QByteArray& line, Entry& entry);

    std::vector<Entry> entries_;   // sorted by key; the latest record's first
};
