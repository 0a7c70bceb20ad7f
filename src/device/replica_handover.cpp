#include "device/replica_handover.h"

#include "copy/file_copier.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "replica/central_records.h"
#include "replica/replica_target.h"
#include "replica/replicator.h"

#include <QUuid>

#include <algorithm>
#include <thread>

ReplicaHandover::ReplicaHandover(const InsertionSettings& settings, Publish publish)
    : settings_(settings), publish_(std::move(publish))
{
}

void ReplicaHandover::start(const QString& insertion, const QString& no_convert)
{
    if (!settings_.names_replicas())
        return;
    station_ = replica_target::station_name(settings_.replication.station);
    for (const QString& where : settings_.replication.replicas) {
        const QString target = replica_target::expanded(where, station_);
        if (!refuse_target(target, no_convert))
            targets_ << target;
    }
    if (!settings_.replicator) {
        targets_.clear();
        if (settings_.green_waits())
            refuse(settings_.replicas_unavailable);
        return;
    }
    if (targets_.isEmpty())
        return;
    green_waits_ = settings_.green_waits();
    // In the background it must not slow the local copy down: the files
    // queued meanwhile are taken up once this unit is green.
    if (!green_waits_)
        hold_ = settings_.replicator->hold();
    insertion_ = insertion.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : insertion;
    no_convert_ = text_from_path(path_from_text(no_convert));
    const bool waits = green_waits_;
    publish_([waits](CopyState& state) {
        state.replica.phase = waits ? CopyState::Replica::Phase::waiting : CopyState::Replica::Phase::background;
    });
}

// Replicas named, no queue to hand the files to: the copy runs, the unit
// stays red with the reason, and nothing claims the second copy.
void ReplicaHandover::refuse(const QString& reason)
{
    diagnostics::print_line(QStringLiteral("No replica queue: the unit does not turn green: %1").arg(reason));
    queue_failed_ = true;
    green_waits_ = true;
    publish_([reason](CopyState& state) {
        state.replica.phase = CopyState::Replica::Phase::waiting;
        state.replica.fault = ReplicaFault{ReplicaFault::Code::queue_unavailable, reason};
    });
}

// A replica that can never hold a second copy (replica_target::refusal)
// keeps the unit from green, with the reason: never a silent skip. The
// other replicas go on meanwhile.
bool ReplicaHandover::refuse_target(const QString& target, const QString& no_convert)
{
    const std::optional<ReplicaFault> refusal = replica_target::refusal(target, no_convert);
    if (!refusal)
        return false;
    diagnostics::print_line(refusal->detail);
    refusal_ = *refusal;
    const QString shown = replica_target::shown(target);
    const ReplicaFault fault = *refusal;
    publish_([shown, fault](CopyState& state) {
        state.replica.phase = CopyState::Replica::Phase::waiting;
        state.replica.target = shown;
        state.replica.fault = fault;
    });
    return true;
}

void ReplicaHandover::file_placed(const CopiedFile& file)
{
    for (const QString& target : targets_)
        unsubmitted_.push_back(ReplicaItem{0, insertion_, target, no_convert_, QByteArray::fromStdString(file.stored),
                                           QString::fromStdString(file.sha256),
                                           static_cast<std::int64_t>(file.size)});
}

// They are not the drive's files: green does not wait for them, and one
// that cannot be staged is said and left.
std::vector<ReplicaItem> ReplicaHandover::record_items(const QString& record, const QString& record_folder) const
{
    if (record.isEmpty())
        return {};
    try {
        return central_records::items_for(insertion_, record, station_, targets_,
                                          central_records::staging_beside(record_folder));
    } catch (const std::exception& e) {
        diagnostics::print_line(QStringLiteral("The offload record does not go to the replicas: %1")
                                    .arg(QString::fromStdString(e.what())));
        return {};
    }
}

// A queue that cannot be written keeps the unit from green while green
// waits for the replicas.
void ReplicaHandover::hand_over(const std::vector<ReplicaItem>& records)
{
    if (unsubmitted_.empty() && records.empty())
        return;
    std::vector<ReplicaItem> items = unsubmitted_;
    items.insert(items.end(), records.begin(), records.end());
    try {
        settings_.replicator->submit(items);
        files_handed_over_ += static_cast<int>(unsubmitted_.size());
        unsubmitted_.clear();
    } catch (const std::exception& e) {
        diagnostics::print_line(QString::fromStdString(e.what()));
        queue_failed_ = true;
        const ReplicaFault fault{ReplicaFault::Code::other, QString::fromStdString(e.what())};
        publish_([fault](CopyState& state) { state.replica.fault = fault; });
    }
}

void ReplicaHandover::mark_awaited()
{
    publish_([](CopyState& state) {
        state.replica.awaited = true;
        state.filename.clear();
    });
}

bool ReplicaHandover::await(const std::function<bool()>& stopped)
{
    mark_awaited();
    for (;;) {
        show(false);
        if (verified())
            return true;
        if (stopped())
            return false;
        settings_.replicator->wait_for_change(std::chrono::milliseconds(200));
    }
}

void ReplicaHandover::wait_refused(const std::function<bool()>& stopped)
{
    hold_.reset();
    mark_awaited();
    if (refusal_.any()) {
        const ReplicaFault fault = refusal_;
        publish_([fault](CopyState& state) {
            state.replica.phase = CopyState::Replica::Phase::waiting;
            state.replica.fault = fault;
        });
    }
    while (!stopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool ReplicaHandover::verified() const
{
    const ReplicaSummary summary = settings_.replicator->summary(insertion_);
    return summary.all_verified() && summary.total >= files_handed_over_ && unsubmitted_.empty() && !queue_failed_;
}

void ReplicaHandover::show(bool background)
{
    const ReplicaSummary summary = settings_.replicator->summary(insertion_);
    const Replicator::Live live = settings_.replicator->live();
    // Every file handed over must be listed: a queue that lost some proves nothing.
    const bool verified = summary.all_verified() && summary.total >= files_handed_over_ && !queue_failed_;
    const std::int64_t in_hand = targets_.contains(live.target) ? live.progress.bytes_done : 0;
    const bool queue_failed = queue_failed_;
    const bool refused = refusal_.any();
    publish_([&](CopyState& state) {
        CopyState::Replica& replica = state.replica;
        if (verified)
            replica.phase = CopyState::Replica::Phase::verified;
        else
            replica.phase = background ? CopyState::Replica::Phase::background : CopyState::Replica::Phase::waiting;
        replica.percent = summary.bytes_total > 0
            ? int(std::min<std::int64_t>(99, (summary.bytes_verified + in_hand) * 100 / summary.bytes_total))
            : 0;
        if (replica.phase == CopyState::Replica::Phase::verified)
            replica.percent = 100;
        replica.bytes_per_second = live.progress.bytes_per_second;
        const std::int64_t left = summary.bytes_total - summary.bytes_verified - in_hand;
        replica.eta_seconds = live.progress.bytes_per_second > 0 && left > 0
            ? int((left + live.progress.bytes_per_second - 1) / live.progress.bytes_per_second)
            : -1;
        if (!queue_failed && !refused)
            replica.fault = summary.fault;
    });
}
