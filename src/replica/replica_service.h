#pragma once

#include "platform/timing.h"
#include "platform/worker_threads.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <mutex>

class Replicator;

// The program's one replicator, started the first time something needs it
// (an insertion naming replicas, or files left in the queue from before),
// so a replica added while the program runs is served as well. Once
// stopped, nothing starts it again: the program is quitting.
class ReplicaService {
public:
    struct Config {
        QString queue_file;
        std::filesystem::path temporaries_folder;
        Timing timing;
    };

    // Borrows `workers` (see WorkerThreads), which must outlive the service.
    ReplicaService(Config config, WorkerThreads& workers);
    ReplicaService(const ReplicaService&) = delete;
    ReplicaService& operator=(const ReplicaService&) = delete;

    // The running replicator, started now if it was not; null, with the
    // reason in `why`, when its queue cannot be opened or the service is
    // stopped. A later call tries the queue again.
    std::shared_ptr<Replicator> replicator(QString* why = nullptr);
    // Starts the replicator when its queue file already exists (files may
    // wait in it from before).
    void resume_leftovers();
    // Tells the replicator to end (its rclone is stopped) before the
    // workers are waited for.
    void stop();
    bool stopped() const;

private:
    const Config config_;
    WorkerThreads& workers_;
    mutable std::mutex mutex_;
    std::shared_ptr<Replicator> replicator_;   // guarded by mutex_
    bool stopped_ = false;                     // guarded by mutex_
};
