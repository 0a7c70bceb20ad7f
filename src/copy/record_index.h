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
// One record as read back, strictly: its header's facts and the files it
// says stand in NoConvert (copied or present), in their order.
struct ReadRecord {
    struct File {
        std::string stored, route;
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::string sha256;    // 64 hexadecimal digits
        std::string outcome;   // as the record writes it
        std::string remote_key;   // at an rclone replica; empty: `stored`
    };
    QByteArray drive_root, no_convert, label, uuid, started, ended, result;
    std::vector<File> files;
};

// The record at `path`, or nothing when any of it is not of the form
// written (a forged line counts for nothing, and so does its record).
std::optional<ReadRecord> read_record(const QString& path);

// Which drive a record is of: "uuid …", else "label …"; empty for a drive
// with neither, whose records vouch for nothing.
QByteArray drive_key(const QByteArray& label, const QByteArray& uuid);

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

    std::vector<Entry> entries_;   // sorted by key; the latest record's first
};
