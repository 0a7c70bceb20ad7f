// Copies <source> into <destination> with the real Downloader and waits for
// it: copy_bench_driver [--no-verify] [--records DIR] [--replica WHERE
// [--green-after-local]] <source> <destination>
// With --replica the offload also goes to that replica (an rclone remote
// path or a folder) and the time is to green: after the replica is
// verified, or with --green-after-local after the local copy.
// Writes conf.xml and the offload record into a private working folder, so
// the caller's are untouched; with --records the records go to DIR and
// stay, as the program's do from one insertion to the next.
// Prints the final state, the peak RSS and the engine's own time; exits 1
// unless percent is 100.
#include "device/downloader.h"
#include "platform/worker_threads.h"
#include "replica/replicator.h"

#include <QFile>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    CopyOptions options;
    std::string records;
    std::string replica;
    bool green_after_local = false;
    for (; argc > 3; --argc, ++argv) {
        if (std::string(argv[1]) == "--replica") {
            replica = argv[2];
            --argc;
            ++argv;
        } else if (std::string(argv[1]) == "--green-after-local") {
            green_after_local = true;
        } else if (std::string(argv[1]) == "--no-verify") {
            options.copier.read_back = false;
        } else if (std::string(argv[1]) == "--records") {
            records = fs::absolute(argv[2]).string();
            --argc;
            ++argv;
        } else {
            break;
        }
    }
    if (argc != 3) {
        std::printf("usage: %s [--no-verify] [--records DIR] <source> <destination>\n", argv[0]);
        return 2;
    }
    fs::path destination = fs::absolute(argv[2]);
    std::string work = (fs::temp_directory_path() / "velm-bench-conf-XXXXXX").string();
    if (!::mkdtemp(work.data())) {
        std::printf("cannot create a working folder\n");
        return 2;
    }
    std::ofstream(fs::path(work) / "conf.xml")
        << "<data><path>" << destination.string() << "</path>"
        << (replica.empty() ? "" : "<replica>" + replica + "</replica>")
        << (green_after_local ? "<green_after_local>1</green_after_local>" : "") << "</data>";
    fs::path source = fs::absolute(argv[1]);
    fs::current_path(work);
    options.record_folder = QFile::decodeName(
        (records.empty() ? fs::path(work) / "records" : fs::path(records)).c_str());

    // The engine's own time, from start to the end of its thread: what a
    // user waits for in the running program, without this process's start.
    // The replicator and its queue are the program's, started with it, not
    // with each insertion: they are ready before the clock starts.
    WorkerThreads replica_workers;
    if (!replica.empty())
        options.replicator = Replicator::start(
            open_sqlite_replica_queue(QFile::decodeName((fs::path(work) / "replicas.sqlite").c_str())),
            replica_workers, Replicator::Options{});
    const auto started = std::chrono::steady_clock::now();
    WorkerThreads workers;
    auto downloader = Downloader::start(QFile::decodeName(source.c_str()), workers, {}, options);
    workers.wait_all();
    // Green: the offload's thread ends once the unit is (after the
    // replica, or with --green-after-local after the local copy).
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    if (options.replicator)
        options.replicator->stop();
    replica_workers.wait_all();
    CopyState state = downloader->get_state();

    fs::remove_all(work);
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("percent %d, peak RSS %ld KiB, engine %.6f s\n", state.percent, usage.ru_maxrss,
                elapsed.count());
    std::fflush(stdout);
    return state.percent == 100 ? 0 : 1;
}
