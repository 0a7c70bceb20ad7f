#pragma once

#include "platform/timing.h"
#include "replica/remote_store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// One run of rclone, driven by its command line: progress from its JSON log
// (--use-json-log with periodic stats), failures from its JSON error lines,
// never from its human text. Runs on the calling thread.
class RcloneProcess {
public:
    struct Result {
        int exit_code = -1;
        QByteArray output;          // standard output
        QStringList errors;         // the messages of its error lines
        bool started = true;        // false: rclone could not be started at all
        bool start_stuck = false;   // it was killed before it had started
        bool silent = false;        // stopped: it made no progress for the watch's silence limit
    };
    using Stats = std::function<void(const StoreProgress&)>;
    // How a run is watched. rclone that has not started after
    // `start_limit` is killed and the run fails; once `stopped` says so,
    // rclone is asked to end (SIGTERM) and, still running after
    // `stop_grace`, killed. `idle_limit` and `connect_limit` are rclone's
    // own time-outs (a request that gets no answer that long fails, and is
    // tried again). A run whose stats and output stay the same for
    // `silence_limit` is stopped the same way and fails as a remote that
    // does not answer.
    struct Watch {
        std::function<bool()> stopped;
        std::chrono::milliseconds start_limit;
        std::chrono::milliseconds stop_grace;
        std::chrono::milliseconds idle_limit;
        std::chrono::milliseconds connect_limit;
        std::chrono::milliseconds silence_limit;

        // The engine's limits that `timing` sets.
        static Watch of(const Timing& timing, std::function<bool()> stopped = {});
    };

    // The program run: $VELM_RCLONE when set, else "rclone" from the path.
    static QString program();

    // `args` after the common options (JSON log, no interactive prompts,
    // one attempt: the replica's own backoff tries again).
    static Result run(const QStringList& args, const Stats& stats, const Watch& watch);

    // What a run's error lines say about the replica as a whole; nothing
    // when they name only single files.
    static std::optional<ReplicaFault> fault_of(const Result& result);

    // `detail` without what differs from one request to the next (request
    // and host ids, upload ids, local ports): two faults that differ only
    // in these are the same fault.
    static QString without_request_noise(QString detail);
};
