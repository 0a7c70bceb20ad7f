#include "replica/replica_offload.h"

#include "replica/replica_test_timing.h"

#include "support/eventually.h"

#include <QFile>

#include <chrono>

void ReplicaOffloadTest::SetUp()
{
    CopyTreeTest::SetUp();
}

void ReplicaOffloadTest::TearDown()
{
    // A test that failed half-way leaves its offload waiting for the
    // replicas: it is stopped, so the test ends instead of hanging.
    for (const std::weak_ptr<Downloader>& started : offloads_)
        if (const std::shared_ptr<Downloader> downloader = started.lock())
            downloader->stop();
    stop_replicator();
    copy_workers_.wait_all();
    CopyTreeTest::TearDown();
}

QString ReplicaOffloadTest::queue_file() const
{
    return default_replica_queue_file(text_from_path(records_));
}

Replicator::Options ReplicaOffloadTest::replicator_options() const
{
    Replicator::Options options;
    options.timing = replica_test_timing();
    options.temporaries_folder = root_ / "temporaries";
    options.allow_memory_destination = true;
    return options;
}

void ReplicaOffloadTest::start_replicator(Replicator::Options options)
{
    replicator_ = Replicator::start(open_sqlite_replica_queue(queue_file()), replica_workers_,
                                    std::move(options));
}

void ReplicaOffloadTest::stop_replicator()
{
    // A test may have stopped it already, hence the null check. The pointer is dropped only after
    // the thread has ended.
    if (replicator_)
        replicator_->stop();
    replica_workers_.wait_all();
    replicator_.reset();
}

std::shared_ptr<Downloader> ReplicaOffloadTest::start_offload(CopyOptions options)
{
    options.record_folder = text_from_path(records_);
    options.copier.allow_memory_destination = true;
    options.replicator = replicator_;
    std::shared_ptr<Downloader> downloader =
        Downloader::start(text_from_path(source_), copy_workers_, {}, std::move(options));
    offloads_.push_back(downloader);
    return downloader;
}

CopyState ReplicaOffloadTest::wait_for_end(const std::shared_ptr<Downloader>& downloader)
{
    // Generous: it only matters on a failing run (never green: unplugged).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    // Past the deadline the loop still goes on, since stop() merely asks for the end.
    while (!downloader->wait_until_ended(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the offload did not end";
            downloader->stop();
        }
    }
    return downloader->get_state();
}

bool ReplicaOffloadTest::eventually_verified(const QString& insertion)
{
    return eventually([&] {
        const ReplicaSummary summary = replicator_->summary(insertion);
        // Without total > 0, an insertion with nothing queued could count as verified.
        return summary.total > 0 && summary.all_verified();
    },
                      std::chrono::seconds(120));
}

bool ReplicaOffloadTest::records_arrived(const QString& insertion)
{
    return eventually([&] {
        const ReplicaSummary summary = replicator_->summary(insertion);
        return summary.records_total > 0 && summary.records_verified == summary.records_total;
    },
                      std::chrono::seconds(120));
}

std::string ReplicaOffloadTest::result_of(const QString& record)
{
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return "";
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("result: "))
            return line.mid(8).toStdString();
    return "";
}
