#pragma once

#include "platform/timing.h"
#include "platform/worker_threads.h"
#include "replica/remote_store.h"
#include "replica/replica_queue.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Takes the files of every insertion to their replicas on a thread of its
// own: what is handed over is first written to the durable queue, then
// copied and proven batch by batch. A replica that fails is tried again
// after Timing::replica_retry, doubled after each failure up to
// replica_retry_most, and at once when wake() says it may answer again.
// Whatever the queue holds at the start (a crash, a unit unplugged before
// its replica finished) is taken up again from NoConvert.
class Replicator : public std::enable_shared_from_this<Replicator> {
public:
    struct Options {
        Timing timing;
        // Where the folder replicas' lists of temporaries go.
        std::filesystem::path temporaries_folder;
        // Files per batch handed to a replica at once.
        int batch_files = 1000;
        // Tests: folder replicas may lie in memory.
        bool allow_memory_destination = false;
        // Tests: run after an rclone replica's keys are looked at and
        // before its copy, and between its copy and its read-back.
        std::function<void(const QString& target)> before_upload;
        std::function<void(const QString& target)> after_upload;
        // Tests: the store for a target; empty: rclone or a folder by its kind.
        std::function<std::unique_ptr<RemoteStore>(const QString& target)> make_store;
    };

    // The batch of a replica in hand.
    struct Live {
        QString target;
        StoreProgress progress;
    };

    static std::shared_ptr<Replicator> start(std::unique_ptr<ReplicaQueue> queue, WorkerThreads& workers,
                                             Options options);
    ~Replicator();

    // Durable when it returns; the thread takes them up at once. Throws
    // ReplicaQueueError.
    void submit(const std::vector<ReplicaItem>& items);
    ReplicaSummary summary(const QString& insertion);
    std::optional<QByteArray> key_of(const QString& insertion, const QString& target, const QByteArray& stored);
    Live live() const;
    // Returns once something changed (a batch, progress, a failure) or
    // `longest` passed.
    void wait_for_change(std::chrono::milliseconds longest);
    // Tries every replica again now.
    void wake();
    // While any hold is kept no batch starts (the one in hand goes on to
    // its end): the local offload of a unit that turns green after its
    // local copy keeps the disks and the processor to itself until then.
    // The replicator is held until the returned object goes.
    std::shared_ptr<void> hold();
    // Tests: whether a hold is kept now.
    bool held() const;
    // Ends the thread after the batch in hand (its rclone is stopped).
    void stop();

private:
    Replicator(std::unique_ptr<ReplicaQueue> queue, Options options);
    void run();
    // One batch of `target`; true when it got through.
    bool serve(const QString& target);
    std::unique_ptr<RemoteStore> store_for(const QString& target);
    void changed();
    bool stopping() const;
    // Waits while held; false when stopping.
    bool wait_unheld();

    std::unique_ptr<ReplicaQueue> queue_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable work_;      // new files, wake, stop
    std::condition_variable change_;    // for the waiting insertions
    bool stop_ = false;                 // guarded by mutex_
    bool woken_ = false;                // guarded by mutex_
    bool retry_wanted_now_ = false;     // guarded by mutex_
    int holds_ = 0;                     // guarded by mutex_
    std::uint64_t generation_ = 0;      // guarded by mutex_: counts changes
    Live live_;                         // guarded by mutex_
    // Replicas' next try and current delay (the thread's own).
    std::map<QString, std::chrono::steady_clock::time_point> retry_at_;
    std::map<QString, Timing::Duration> delay_;
    std::map<QString, QString> told_;   // the failure last told of each replica
};
