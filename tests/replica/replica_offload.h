#pragma once

#include "copy/copy_test_tree.h"
#include "device/downloader.h"
#include "platform/worker_threads.h"
#include "replica/replicator.h"

#include <QString>

#include <memory>
#include <vector>

// A drive, a NoConvert folder and a replicator over a queue file of the
// test's own; offloads run a Downloader handing its files to it.
class ReplicaOffloadTest : public CopyTreeTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Short timings; `make_store` as Replicator::Options has it.
    Replicator::Options replicator_options() const;
    void start_replicator(Replicator::Options options);
    void start_replicator() { start_replicator(replicator_options()); }
    // Stops the replicator and waits for its thread (a program that ends).
    void stop_replicator();

    // Starts an offload of the drive; `wait_for_end`: returns once it ended.
    std::shared_ptr<Downloader> start_offload(CopyOptions options = {});
    static CopyState wait_for_end(const std::shared_ptr<Downloader>& downloader);
    CopyState offload(CopyOptions options = {}) { return wait_for_end(start_offload(std::move(options))); }

    // Waits until every file of the insertion is verified at its replicas.
    bool eventually_verified(const QString& insertion);
    // Waits until the insertion's record and list are verified at its
    // replicas too (they follow the files).
    bool records_arrived(const QString& insertion);

    QString queue_file() const;
    // What the record at `record` gives as its result ("green", "error: …",
    // "unfinished …"); empty without one.
    static std::string result_of(const QString& record);

    std::shared_ptr<Replicator> replicator_;

private:
    std::vector<std::weak_ptr<Downloader>> offloads_;
    WorkerThreads replica_workers_;
    WorkerThreads copy_workers_;
};
