#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// One file of one insertion that must reach one replica: where it stands
// locally (the NoConvert copy, read again for as long as it waits) and the
// SHA-256 taken from the unit's drive, which the replica's stored bytes
// must match.
struct ReplicaItem {
    std::int64_t id = 0;     // the queue's own number
    QString insertion;       // the offload it belongs to
    QString target;          // the replica, its {station} already filled in
    QString local_root;      // the NoConvert folder
    QByteArray stored;       // relative to local_root, '/' between names: the drive's bytes
    QString sha256;          // of the drive file's bytes
    std::int64_t size = 0;
    // Sent only once every other file of its insertion is verified at the
    // replica (the insertion's record and list, which vouch for them).
    bool after_files = false;
};

// Why files wait at a replica: the replica as a whole failed, or a file's
// stored bytes were not proven.
struct ReplicaFault {
    enum class Code {
        none,
        unreachable,      // no answer (stopped, network, disk not mounted)
        credentials,      // refused who we are
        quota,            // full, or over its quota
        bucket_missing,
        not_configured,   // no such remote in rclone's configuration, or no rclone
        mismatch,         // a file's stored bytes differ from the drive's
        other,
        // Refused before any copy (replica_target::refusal); kept after
        // `other`, since the queue stores the codes as numbers.
        secret_in_settings,        // a remote given with a credential
        mirror_is_no_convert,
        mirror_in_no_convert,
        mirror_holds_no_convert,
        queue_unavailable,   // replicas named, and no queue to hand them the files
        last = queue_unavailable
    };
    Code code = Code::none;
    QString detail;   // the engine's own words, one line
    bool any() const { return code != Code::none; }
};

// Where an insertion stands at its replicas: its drive's files, and apart
// from them its record and list (which green does not wait for).
struct ReplicaSummary {
    int total = 0;
    int verified = 0;
    std::int64_t bytes_total = 0;
    std::int64_t bytes_verified = 0;
    int records_total = 0;
    int records_verified = 0;
    ReplicaFault fault;   // the last failure of a replica it waits for
    bool all_verified() const { return total == verified; }
};

// The durable list of what is not yet verified at a replica, and of what
// was verified under which key. Every call that changes it is on stable
// storage when it returns. Thread-safe.
class ReplicaQueue {
public:
    virtual ~ReplicaQueue() = default;
    // Adds files for an insertion (a file already listed for the same
    // insertion and target is kept as it is).
    virtual void add(const std::vector<ReplicaItem>& items) = 0;
    // Replicas with files waiting (a file held back for the rest of its
    // insertion does not count).
    virtual std::vector<QString> waiting_targets() = 0;
    // Up to `limit` waiting files of `target`, oldest first; a file sent
    // after the others is among them once no other file of its insertion
    // waits at `target`.
    virtual std::vector<ReplicaItem> waiting(const QString& target, int limit) = 0;
    // Files proven at the replica, each under its key (bytes: a folder
    // replica's names are the drive's).
    struct Proven {
        std::int64_t id = 0;
        QByteArray key;
    };
    // All at once, in one synchronous write (a batch of a thousand photos
    // costs one flush, not a thousand).
    virtual void mark_verified(const std::vector<Proven>& proven) = 0;
    void mark_verified(std::int64_t id, const QByteArray& key) { mark_verified({Proven{id, key}}); }
    // Why the files of `target` still wait (Code::none: cleared).
    virtual void note_fault(const QString& target, const ReplicaFault& fault) = 0;
    virtual ReplicaSummary summary(const QString& insertion) = 0;
    // The key a verified file got; nothing while it waits.
    virtual std::optional<QByteArray> key_of(const QString& insertion, const QString& target,
                                             const QByteArray& stored) = 0;
};

// Thrown when the queue's database cannot be opened or written.
class ReplicaQueueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The queue in an SQLite file of its own (replicas.sqlite in the data
// folder), written with full synchronisation.
std::unique_ptr<ReplicaQueue> open_sqlite_replica_queue(const QString& file);

// Where the program keeps it: beside the offload records' folder.
QString default_replica_queue_file(const QString& record_folder);
