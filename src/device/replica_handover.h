#pragma once

#include "device/copy_state.h"
#include "device/insertion_settings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

struct CopiedFile;
struct ReplicaItem;

// One insertion's part at its replicas, beside its copy: the files handed
// over to the replicator's durable queue, and the wait until every one is
// proven at every replica. Runs on the copy thread; each change of the
// insertion's replica state goes to `publish`, which applies it to the
// copy's state under its lock.
class ReplicaHandover {
public:
    using Publish = std::function<void(const std::function<void(CopyState&)>&)>;

    ReplicaHandover(const InsertionSettings& settings, Publish publish);

    // Before the first file: the replicas the settings name, for the
    // insertion named `insertion` (empty: a name of its own). With replicas
    // named and no replicator, green waits for ever and the state says why.
    void start(const QString& insertion, const QString& no_convert);
    // Whether files go to replicas, and whether green waits for them.
    bool active() const { return !targets_.isEmpty(); }
    bool green_waits() const { return green_waits_; }
    // Green never comes: replicas named and no queue, or a replica refused
    // (it can never hold a second copy), whatever the green mode.
    bool refused() const { return (green_waits_ && !settings_.replicator) || refusal_.any(); }

    void file_placed(const CopiedFile& file);
    // Into the durable queue, with `records` (which green does not wait
    // for) in the same write.
    void hand_over(const std::vector<ReplicaItem>& records = {});
    // The finished record and its list, to follow the files to every replica.
    std::vector<ReplicaItem> record_items(const QString& record, const QString& record_folder) const;
    // Until every file of the drive is proven at every replica (true), or
    // `stopped` says so (false): its files stay in the queue.
    bool await(const std::function<bool()>& stopped);
    // Red until `stopped`: the files have no queue to be proven through.
    void wait_refused(const std::function<bool()>& stopped);
    void show(bool background);
    // Green or ended: the background replication may go.
    void release_hold() { hold_.reset(); }

private:
    void refuse(const QString& reason);
    bool refuse_target(const QString& target, const QString& no_convert);
    bool verified() const;
    void mark_awaited();

    const InsertionSettings settings_;
    const Publish publish_;
    // The replicas of this insertion ({station} filled in), files placed
    // but not yet handed over, and whether green waits.
    QString insertion_;
    QString station_;
    QString no_convert_;
    QStringList targets_;
    std::vector<ReplicaItem> unsubmitted_;
    bool green_waits_ = false;
    bool queue_failed_ = false;
    ReplicaFault refusal_;   // the last replica refused for this insertion
    int files_handed_over_ = 0;   // files × replicas put in the queue
    // With green after the local copy: the replicator starts no batch
    // until this unit is green.
    std::shared_ptr<void> hold_;
};
