// The program's offload and replication in a process of their own, for a
// test to kill with SIGKILL mid-replication:
//   replica_crash_driver WORK_DIR SOURCE RECORDS TEMPORARIES
// Runs in WORK_DIR (whose conf.xml names NoConvert and the replicas), offloads
// SOURCE with the real Downloader and the real replicator over the queue
// beside RECORDS (folder replicas' lists of temporaries in TEMPORARIES),
// one file per replica batch, and waits for green. Tells
// its progress on standard output, one line per change:
//   driver: percent P replica-bytes B record R
// and "driver: green" at the end (exit 0); exit 1 when it ends otherwise.
#include "device/downloader.h"
#include "platform/worker_threads.h"
#include "platform/time_zone.h"
#include "replica/replica_queue.h"
#include "replica/replicator.h"
#include "replica_test_timing.h"

#include <QDir>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    set_up_time_zone();
    if (argc != 5) {
        std::printf("usage: %s WORK_DIR SOURCE RECORDS TEMPORARIES\n", argv[0]);
        return 2;
    }
    const QString source = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString records = QDir(QString::fromLocal8Bit(argv[3])).absolutePath();
    const QString temporaries = QDir(QString::fromLocal8Bit(argv[4])).absolutePath();
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::printf("cannot enter %s\n", argv[1]);
        return 2;
    }
    Replicator::Options replica_options;
    replica_options.timing = replica_test_timing();
    replica_options.batch_files = 1;   // each file proven on its own: a kill falls between them
    replica_options.temporaries_folder = temporaries.toStdString();
    WorkerThreads replica_workers;
    CopyOptions options;
    options.record_folder = records;
    options.copier.allow_memory_destination = true;
    options.replicator = Replicator::start(open_sqlite_replica_queue(default_replica_queue_file(records)),
                                           replica_workers, replica_options);
    WorkerThreads workers;
    auto downloader = Downloader::start(source, workers, {}, options);
    QString told;
    while (!downloader->wait_until_ended(std::chrono::milliseconds(5))) {
        const CopyState state = downloader->get_state();
        const QString line = QStringLiteral("driver: percent %1 replica-bytes %2 record %3")
                                 .arg(state.percent)
                                 .arg(options.replicator->live().progress.bytes_done)
                                 .arg(state.record_path);
        if (line != told) {
            std::printf("%s\n", line.toUtf8().constData());
            std::fflush(stdout);
            told = line;
        }
    }
    workers.wait_all();
    options.replicator->stop();
    replica_workers.wait_all();
    const bool green = downloader->get_state().percent == 100;
    std::printf("driver: %s\n", green ? "green" : "ended without green");
    return green ? 0 : 1;
}
