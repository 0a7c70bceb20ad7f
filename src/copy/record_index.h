#pragma once

#include <QByteArray>
#include <QString>

#include "platform/volume_facts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Offload records read back, for the catalog (which imports an earlier
// version's records once).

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
