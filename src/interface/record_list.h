#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// What the history shows of one offload record (the `.txt` the copy core
// writes for each insertion). Counts unknown to the record are -1.
struct OffloadSummary {
    QString path;        // the record
    QString checksums;   // its companion SHA-256 list (may be missing)
    QDateTime started;   // invalid if the record does not say
    QString drive;
    QString label;
    QString no_convert;
    QString result;      // "green", "error: …" or "unfinished …"; empty if cut short
    bool ended = false;  // the record has its "ended:" line
    int copied = -1;
    int present = -1;
    int beside = -1;
    int unreadable = -1;
    qint64 bytes_copied = -1;
    qint64 bytes_present = -1;
    QString duration;    // as written, e.g. "12.345 s, 45.6 MB/s"
};

// Reads one record. Older records (with "copied:" and "skipped, same size:"
// instead of "files:" and "bytes:") and records cut short by a crash are
// read as far as they go; counts they lack are taken from their file lines.
OffloadSummary read_offload_record(const QString& path);

// Every record in `folder`, newest first.
QList<OffloadSummary> read_offload_records(const QString& folder);
