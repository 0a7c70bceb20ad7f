#include "replica/replicator.h"

#include "platform/diagnostics.h"
#include "replica/folder_store.h"
#include "replica/rclone_store.h"
#include "replica/replica_target.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

QString fault_words(const ReplicaFault& fault)
{
    switch (fault.code) {
    case ReplicaFault::Code::unreachable:
        return "does not answer";
    case ReplicaFault::Code::credentials:
        return "refused the credentials";
    case ReplicaFault::Code::quota:
        return "is full or over its quota";
    case ReplicaFault::Code::bucket_missing:
        return "has no such bucket";
    case ReplicaFault::Code::not_configured:
        return "is not configured (rclone's configuration, or rclone itself, is missing)";
    case ReplicaFault::Code::mismatch:
        return "does not hold the drive's bytes";
    case ReplicaFault::Code::secret_in_settings:
    case ReplicaFault::Code::mirror_is_no_convert:
    case ReplicaFault::Code::mirror_in_no_convert:
    case ReplicaFault::Code::mirror_holds_no_convert:
        return "is refused";
    case ReplicaFault::Code::queue_unavailable:
        return "has no queue to take the files";
    case ReplicaFault::Code::none:
    case ReplicaFault::Code::other:
        break;
    }
    return "failed";
}

}  // namespace

std::shared_ptr<Replicator> Replicator::start(std::unique_ptr<ReplicaQueue> queue, WorkerThreads& workers,
                                              Options options)
{
    std::shared_ptr<Replicator> replicator(new Replicator(std::move(queue), std::move(options)));
    workers.start<Replicator>(replicator, [](Replicator& self) { self.run(); });
    return replicator;
}

Replicator::Replicator(std::unique_ptr<ReplicaQueue> queue, Options options)
    : queue_(std::move(queue)), options_(std::move(options))
{
}

Replicator::~Replicator() = default;

void Replicator::submit(const std::vector<ReplicaItem>& items)
{
    if (items.empty())
        return;
    // The files are committed before the flag is set, so a worker that wakes finds them. The flag
    // also reaches a worker that is busy now and misses the signal.
    queue_->add(items);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    work_.notify_all();
}

ReplicaSummary Replicator::summary(const QString& insertion)
{
    return queue_->summary(insertion);
}

std::optional<QByteArray> Replicator::key_of(const QString& insertion, const QString& target,
                                             const QByteArray& stored)
{
    return queue_->key_of(insertion, target, stored);
}

Replicator::Live Replicator::live() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

void Replicator::wait_for_change(std::chrono::milliseconds longest)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts only changes made after this call begins; waking without a new generation does not
    // end the wait, but a stop does.
    const std::uint64_t seen = generation_;
    change_.wait_for(lock, longest, [&] { return generation_ != seen || stop_; });
}

void Replicator::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        // Drops the retry times at the next pass, which submit() does not do: new files for a
        // failing target wait for its retry time.
        retry_wanted_now_ = true;
    }
    work_.notify_all();
}

void Replicator::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Does not wait for the worker. A batch under way learns of it through the callback that
        // store_for() passes to the stores it builds itself.
        stop_ = true;
    }
    work_.notify_all();
    change_.notify_all();
}

std::shared_ptr<void> Replicator::hold()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++holds_;
    }
    return std::shared_ptr<void>(nullptr, [self = shared_from_this()](void*) {
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            --self->holds_;
        }
        self->work_.notify_all();
    });
}

bool Replicator::held() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return holds_ > 0;
}

bool Replicator::wait_unheld()
{
    std::unique_lock<std::mutex> lock(mutex_);
    work_.wait(lock, [this] { return stop_ || holds_ == 0; });
    return !stop_;
}

// Takes mutex_, which is not recursive, as changed() does: neither may be called with the lock
// held.
bool Replicator::stopping() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

void Replicator::changed()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    change_.notify_all();
}

std::unique_ptr<RemoteStore> Replicator::store_for(const QString& target)
{
    if (options_.make_store)
        return options_.make_store(target);
    auto stopped = [this] { return stopping(); };
    if (replica_target::kind_of(target) == replica_target::Kind::folder) {
        FolderStore::Options folder;
        folder.stopped = stopped;
        folder.allow_memory_destination = options_.allow_memory_destination;
        if (!options_.temporaries_folder.empty())
            folder.temporaries_list = options_.temporaries_folder
                / QCryptographicHash::hash(target.toUtf8(), QCryptographicHash::Sha1).toHex().toStdString();
        return std::make_unique<FolderStore>(target, std::move(folder));
    }
    RcloneStore::Hooks hooks;
    if (options_.before_upload)
        hooks.before_upload = [hook = options_.before_upload, target] { hook(target); };
    if (options_.after_upload)
        hooks.after_upload = [hook = options_.after_upload, target] { hook(target); };
    return std::make_unique<RcloneStore>(target, RcloneProcess::Watch::of(options_.timing, stopped),
                                         std::move(hooks));
}

void Replicator::run()
{
    while (wait_unheld()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = false;
            if (retry_wanted_now_)
                retry_at_.clear();
            retry_wanted_now_ = false;
        }
        Clock::time_point next = Clock::now() + options_.timing.replica_retry_most;
        bool served = false;
        std::vector<QString> targets;
        try {
            targets = queue_->waiting_targets();
        } catch (const ReplicaQueueError& e) {
            diagnostics::print_line(QString::fromStdString(e.what()));
        }
        for (const QString& target : targets) {
            if (stopping() || held())
                break;
            const auto at = retry_at_.find(target);
            if (at != retry_at_.end() && at->second > Clock::now()) {
                next = std::min(next, at->second);
                continue;
            }
            served = true;
            if (!serve(target)) {
                Timing::Duration& delay = delay_[target];
                delay = delay.count() == 0 ? options_.timing.replica_retry
                                           : std::min(delay * 2, options_.timing.replica_retry_most);
                retry_at_[target] = Clock::now() + delay;
                next = std::min(next, retry_at_[target]);
            } else {
                delay_.erase(target);
                retry_at_.erase(target);
            }
        }
        if (served || held())
            continue;   // more may wait; a hold is waited out first
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait_until(lock, next, [this] { return stop_ || woken_; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    change_.notify_all();
}

bool Replicator::serve(const QString& target)
{
    std::vector<ReplicaItem> items;
    try {
        items = queue_->waiting(target, options_.batch_files);
        if (items.empty())
            return true;
        // Queued before it was refused (an older conf.xml): its files wait,
        // and a credential in it never reaches the engine or a line.
        if (const std::optional<ReplicaFault> refused = replica_target::refusal(target, items.front().local_root))
            throw ReplicaError(*refused);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            live_ = Live{target, {}};
        }
        changed();
        const std::unique_ptr<RemoteStore> store = store_for(target);
        const std::vector<StoreOutcome> outcomes = store->replicate(items, [this](const StoreProgress& p) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                live_.progress = p;
            }
            changed();
        });
        std::vector<ReplicaQueue::Proven> proven;
        ReplicaFault mismatch;
        for (const StoreOutcome& outcome : outcomes) {
            if (outcome.verified)
                proven.push_back({outcome.id, outcome.key});
            else if (!stopping())
                mismatch = ReplicaFault{ReplicaFault::Code::mismatch,
                                        QString::fromUtf8(outcome.key) + ": " + outcome.reason};
        }
        queue_->mark_verified(proven);
        const int verified = int(proven.size());
        const QString shown = replica_target::shown(target);
        diagnostics::print_line(QStringLiteral("Replica %1: %2 of %3 file(s) verified from its stored bytes")
                                    .arg(shown).arg(verified).arg(items.size()));
        mismatch.detail = replica_target::without_options(mismatch.detail, target);
        if (mismatch.any())
            diagnostics::print_line(QStringLiteral("Replica %1 %2: %3")
                                        .arg(shown, fault_words(mismatch), mismatch.detail));
        queue_->note_fault(target, mismatch);
        told_.erase(target);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            live_ = Live{};
        }
        changed();
        return !mismatch.any();
    } catch (const ReplicaError& e) {
        if (stopping())
            return false;   // the engine was stopped by us: nothing to tell
        // Told once while it stays the same, not at every try (nor for
        // each request's own id).
        ReplicaFault fault = e.fault();
        fault.detail = replica_target::without_options(fault.detail, target);
        const QString line = QStringLiteral("Replica %1 %2; its files wait: %3")
                                 .arg(replica_target::shown(target), fault_words(fault), fault.detail);
        const QString same = RcloneProcess::without_request_noise(line);
        if (told_[target] != same)
            diagnostics::print_line(line);
        told_[target] = same;
        try {
            queue_->note_fault(target, fault);
        } catch (const ReplicaQueueError& q) {
            diagnostics::print_line(QString::fromStdString(q.what()));
        }
    } catch (const ReplicaQueueError& e) {
        diagnostics::print_line(QString::fromStdString(e.what()));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live_ = Live{};
    }
    changed();
    return false;
}
