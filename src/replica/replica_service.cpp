#include "replica/replica_service.h"

#include "platform/diagnostics.h"
#include "replica/replicator.h"

#include <QFileInfo>

ReplicaService::ReplicaService(Config config, WorkerThreads& workers)
    : config_(std::move(config)), workers_(workers)
{
}

std::shared_ptr<Replicator> ReplicaService::replicator(QString* why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
        if (why)
            *why = QStringLiteral("the program is quitting");
        return nullptr;
    }
    if (replicator_)
        return replicator_;
    try {
        Replicator::Options options;
        options.timing = config_.timing;
        options.temporaries_folder = config_.temporaries_folder;
        replicator_ = Replicator::start(open_sqlite_replica_queue(config_.queue_file), workers_, options);
    } catch (const std::exception& e) {
        const QString reason = QString::fromStdString(e.what());
        diagnostics::print_line(reason);
        if (why)
            *why = reason;
    }
    return replicator_;
}

void ReplicaService::resume_leftovers()
{
    if (QFileInfo::exists(config_.queue_file))
        replicator();
}

void ReplicaService::stop()
{
    std::shared_ptr<Replicator> running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        running = replicator_;
    }
    if (running)
        running->stop();
}

bool ReplicaService::stopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}
