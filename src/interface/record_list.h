#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "record_check.h"

#include "platform/stop_signal.h"
#include "replica/replica_queue.h"

#include <chrono>
#include <cstdint>
#include <vector>

// Where an insertion stands at its replicas, as the replica queue says.
struct ReplicaState {
    enum class Kind {
        none,       // no replica was named for it (or the queue is not there)
        verified,   // every file, the record and its list proven from the replicas' stored bytes
        waiting,    // something not yet proven, no replica failing
        failed      // files wait on a replica that failed; `fault` says why
    };
    Kind kind = Kind::none;
    int files = 0;      // the drive's files × replicas
    int verified = 0;
    bool records_waiting = false;   // the record or its list is not yet proven at a replica
    ReplicaFault fault;
};

// The state of an insertion from its queue summary.
ReplicaState replica_state_of(const ReplicaSummary& summary);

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
    // Its insertion in the offload catalog; -1 for a text record the
    // catalog does not hold (an older format, or the catalog unreadable).
    std::int64_t insertion = -1;
    ReplicaState replica;
};

// Reads one record. Older records (with "copied:" and "skipped, same size:"
// instead of "files:" and "bytes:") and records cut short by a crash are
// read as far as they go; counts they lack are taken from their file lines.
OffloadSummary read_offload_record(const QString& path);

// Every record in `folder`, newest first; as far as it got when `stop` is
// raised.
QList<OffloadSummary> read_offload_records(const QString& folder, const StopSignal* stop = nullptr);

// The history of the records' folder: the offload catalog beside it (made,
// and the text records imported, the first time), the latest first, and
// the text records it does not hold. The catalog is waited for at most
// `busy_wait`; busy or broken, `catalog_error` says why (SQLite's words)
// and the history is read from the text records. Making the catalog reads
// every text record and can take long: a raised `stop` ends it (rolled
// back) with `stopped` set and nothing read.
struct OffloadHistory {
    QList<OffloadSummary> records;
    QString catalog_error;
    QString replica_error;   // the replica queue could not be read (its states are left none)
    bool stopped = false;
};
OffloadHistory read_offload_history(const QString& folder, std::chrono::milliseconds busy_wait,
                                    const StopSignal* stop = nullptr);

// The files the catalog lists for an insertion, with their SHA-256; false
// with `error` set when the catalog cannot be read.
bool read_catalog_files(const QString& folder, std::int64_t insertion, std::chrono::milliseconds busy_wait,
                        std::vector<RecordCheck::Listed>& files, QString& error);
