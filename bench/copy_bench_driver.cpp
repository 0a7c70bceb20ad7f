// Copies <source> into <destination> with the real Downloader and waits for
// it: copy_bench_driver [--no-verify] [--records DIR] [--replica WHERE
// [--green-after-local]] <source> <destination>
// With --replica the offload also goes to that replica (an rclone remote
// path or a folder) and the time is to green: after the replica is
// verified, or with --green-after-local after the local copy.
// Writes conf.xml and the offload record into a private working folder, so
// the caller's are untouched; with --records the records go to DIR and
// stay, as the program's do from one insertion to the next.
// Prints the final state, the peak RSS, the engine's own time and, over
// the same span, the process's CPU time and its reads through the kernel
// (read calls and bytes, from /proc/self/io: the drive's files and every
// page SQLite reads of the catalog, which another program's disk load does
// not change), and of those the bytes its reads made the kernel fetch from
// storage (not found in the page cache); exits 1 unless percent is 100.
#include "device/downloader.h"
#include "platform/worker_threads.h"
#include "platform/time_zone.h"
#include "replica/replicator.h"

#include <QFile>

#include <sys/resource.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// User and system CPU time of the whole process so far, in seconds.
double cpu_seconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's read calls, bytes read and bytes fetched from storage so
// far ("syscr", "rchar" and "read_bytes" of /proc/self/io); zero where the
// kernel does not say.
struct Reads {
    long long calls = 0;
    long long bytes = 0;
    long long from_storage = 0;
};

Reads reads_so_far()
{
    Reads reads;
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:")
            reads.calls = value;
        else if (key == "rchar:")
            reads.bytes = value;
        else if (key == "read_bytes:")
            reads.from_storage = value;
    }
    return reads;
}

}  // namespace

int main(int argc, char** argv)
{
    set_up_time_zone();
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
    const double cpu_started = cpu_seconds();
    const Reads reads_started = reads_so_far();
    WorkerThreads workers;
    auto downloader = Downloader::start(QFile::decodeName(source.c_str()), workers, {}, options);
    workers.wait_all();
    // Green: the offload's thread ends once the unit is (after the
    // replica, or with --green-after-local after the local copy).
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    const double cpu = cpu_seconds() - cpu_started;
    const Reads reads_ended = reads_so_far();
    if (options.replicator)
        options.replicator->stop();
    replica_workers.wait_all();
    CopyState state = downloader->get_state();

    fs::remove_all(work);
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // The engine's time last: the other benches read it at the line's end.
    std::printf("percent %d, peak RSS %ld KiB, cpu %.6f s, read calls %lld, read bytes %lld, "
                "storage reads %lld B, engine %.6f s\n",
                state.percent, usage.ru_maxrss, cpu, reads_ended.calls - reads_started.calls,
                reads_ended.bytes - reads_started.bytes, reads_ended.from_storage - reads_started.from_storage,
                elapsed.count());
    std::fflush(stdout);
    return state.percent == 100 ? 0 : 1;
}
