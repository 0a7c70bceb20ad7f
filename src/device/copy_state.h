#pragma once

#include "copy/copy_failure.h"
#include "replica/replica_queue.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Progress of one copy: files handled in percent, and the bare name of the
// file being handled, with what the window needs beyond those.
struct CopyState {
    int percent = 0;
    QString filename;

    // Bytes of the file in hand: done so far and its whole size (both 0
    // while no file is in hand).
    qint64 file_bytes_done = 0;
    qint64 file_bytes_total = 0;
    // The phase: the file in hand is being read back from the destination
    // to check it (else it is being copied).
    bool verifying = false;
    // Why the copy ended without reaching 100: the English line (standard
    // output, the record) and the same as a code with its parameters (the
    // screen). Empty / None while it runs or once it has succeeded.
    QString error;
    CopyFailure failure;
    // The offload record, once the copy has ended and it is written.
    QString record_path;
    // Why the offload record could not be written (the files are copied
    // all the same); empty while it is fine.
    QString record_error;

    // The whole drive: files handled so far by what happened to them, and
    // bytes. `drive_bytes_total` is known once the count pass has ended;
    // `drive_bytes_done` grows as the drive is read, within a file too.
    int files_copied = 0;       // copied this time
    int files_present = 0;      // already in NoConvert, provably the same
    int files_beside = 0;       // stored beside a different file of that name
    int files_unreadable = 0;   // could not be read from the drive, or not stored
    // Drive paths NoConvert could hold in no spelling (not copied; counted
    // in files_unreadable too).
    QStringList names_refused;
    qint64 drive_bytes_done = 0;
    qint64 drive_bytes_total = 0;

    // The drive's files at the replicas (none set: phase `none`).
    struct Replica {
        enum class Phase {
            none,         // no replica is set
            waiting,      // NoConvert holds the drive; green waits for the replicas
            background,   // green after the local copy; the replicas follow
            verified      // every file proven at every replica
        };
        Phase phase = Phase::none;
        // NoConvert holds the whole drive; green waits only for the replicas.
        bool awaited = false;
        int percent = 0;                  // of the drive's bytes verified
        qint64 bytes_per_second = 0;      // of the batch in hand
        int eta_seconds = -1;             // of the batch in hand; -1: unknown
        QString target;                   // the replica that failed
        ReplicaFault fault;               // why the files wait; code none while fine
    };
    Replica replica;

    bool failed() const { return failure.code != CopyFailure::Code::None; }
};
