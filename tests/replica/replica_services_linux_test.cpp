// Replication to real services started by the tests: a Ceph RADOS Gateway
// (S3) through rclone, an SFTP server through rclone, and a mirror folder on
// a loop-mounted ext4 image.
#include "replica/replica_offload.h"
#include "replica/replica_services.h"

#include "copy/mounted_file_system.h"
#include "no_convert_dir.h"
#include "support/eventually.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QProcess>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <functional>
#include <sstream>
#include <vector>

namespace {

// A linear congruential generator, so the same size and seed give the same bytes on every run, and
// differing seeds give files that cannot be mistaken for one another. The arithmetic is unsigned
// and wraps by definition. With seed 0 the state starts at 1, steps to 1103527590, and its bits 16
// to 23 give 0xC6 as the first byte.
std::string random_bytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly (the lowest one just alternates), so the
        // byte is taken from higher up.
        byte = char(state >> 16);
    }
    return bytes;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted, since a listing's order is not part of what the tests check; the empty piece after the
// last newline is dropped. "b\na\n" gives {"a", "b"}.
QStringList lines_of(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// The program's offload run in a process of its own (the driver) until
// `mid_way` says its replication is under way, then killed with SIGKILL:
// the driver alone (the rclone it runs goes on, orphaned) or with its
// whole process group (the rclone dies too, an upload cut off).
struct KilledRun {
    QString record;       // the insertion
    bool green = false;   // the driver told green before the kill
    bool killed = false;
};

enum class KillWhat { program, program_and_engine };

void PrintTo(KillWhat what, std::ostream* out)
{
    *out << (what == KillWhat::program ? "the program alone" : "the program and its rclone");
}

KilledRun run_driver_and_kill(const fs::path& source, const fs::path& records, const fs::path& temporaries,
                              KillWhat what, const std::function<bool(const QString& record)>& mid_way)
{
    QProcess driver;
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QStringList arguments{QDir::currentPath(), text_from_path(source), text_from_path(records),
                                text_from_path(temporaries)};
    const bool started = what == KillWhat::program_and_engine   // a process group of its own (setsid execs in place)
        ? start_process(driver, "setsid", QStringList{VELM_REPLICA_CRASH_DRIVER} + arguments)
        : start_process(driver, VELM_REPLICA_CRASH_DRIVER, arguments);
    KilledRun run;
    if (!started)
        return run;
    QByteArray pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (driver.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
        driver.waitForReadyRead(5);
        pending += driver.readAllStandardOutput();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (line == "driver: green" || line.startsWith("driver: percent 100 "))
                run.green = true;
            const int at = line.indexOf(" record ");
            if (line.startsWith("driver: percent") && at > 0 && run.record.isEmpty())
                run.record = line.mid(at + 8);
        }
        if (!run.record.isEmpty() && mid_way(run.record)) {
            const pid_t pid = pid_t(driver.processId());
            ::kill(what == KillWhat::program_and_engine ? -pid : pid, SIGKILL);
            run.killed = true;
            break;
        }
    }
    if (!run.killed)
        driver.kill();   // never ended on its own in time: the test fails on it, not hangs
    driver.waitForFinished(-1);
    return run;
}

}  // namespace

// One gateway for the whole suite: it takes seconds to start.
class S3Replica : public ReplicaOffloadTest {
protected:
    static void SetUpTestSuite()
    {
        if (!has_tool("rclone")) {
            skip_ = "rclone is not installed (tools/install-deps.sh installs it)";
            return;
        }
        gateway_ = new RgwGateway;
        skip_ = gateway_->start();
    }
    static void TearDownTestSuite()
    {
        delete gateway_;
        gateway_ = nullptr;
    }
    void SetUp() override
    {
        ReplicaOffloadTest::SetUp();
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        config_ = std::make_unique<RcloneConfig>();
        config_->add_s3("central", *gateway_);
        bucket_ = "bucket" + QString::number(++bucket_number_);
        ASSERT_EQ(run_rclone({"mkdir", "central:" + bucket_}).toStdString(), "");
        NoConvertDir::set_no_convert(text_from_path(destination_));
    }
    void TearDown() override
    {
        config_.reset();
        ReplicaOffloadTest::TearDown();
    }
    QString run_rclone(const QStringList& arguments, QByteArray* output = nullptr)
    {
        QString error;
        QByteArray out = RcloneConfig::rclone(arguments, &error);
        if (output)
            *output = out;
        return error;
    }
    QByteArray remote_bytes(const QString& key)
    {
        QByteArray out;
        run_rclone({"cat", "central:" + bucket_ + "/" + key}, &out);
        return out;
    }
    QStringList remote_keys(const QString& below)
    {
        QByteArray out;
        // The records that follow the files are looked at by their own tests.
        run_rclone({"lsf", "-R", "--files-only", "--exclude", "records/**", "central:" + bucket_ + "/" + below},
                   &out);
        return lines_of(out);
    }
    void set_station(const QString& station)
    {
        ASSERT_TRUE(NoConvertDir::add_replica("central:" + bucket_ + "/{station}"));
        QFile conf("conf.xml");
        conf.open(QIODevice::ReadOnly);
        QByteArray content = conf.readAll();
        conf.close();
        content.replace("</data>", "<station>" + station.toUtf8() + "</station></data>");
        conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
        conf.write(content);
    }

    // Empty means that the gateway runs; otherwise the reason every test of the suite is skipped
    // with.
    static std::string skip_;
    static RgwGateway* gateway_;
    static int bucket_number_;
    std::unique_ptr<RcloneConfig> config_;
    QString bucket_;
};
std::string S3Replica::skip_;
RgwGateway* S3Replica::gateway_ = nullptr;
int S3Replica::bucket_number_ = 0;

TEST_F(S3Replica, WholeOffloadVerifiedFromTheStoredBytesBeforeGreen)
{
    put(source_, "DCIM/clip1.mp4", random_bytes(3 << 20, 1));
    put(source_, "DCIM/sub/photo.jpg", random_bytes(1000, 2));
    put(source_, "Папка/отчёт 1.txt", "r");
    put(source_, "empty", "");
    set_station("st1");
    start_replicator();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(replicator_->summary(state.record_path).total, 4);
    EXPECT_TRUE(replicator_->summary(state.record_path).all_verified());
    for (const char* name : {"DCIM/clip1.mp4", "DCIM/sub/photo.jpg", "Папка/отчёт 1.txt", "empty"})
        EXPECT_EQ(remote_bytes(QString("st1/") + name).toStdString(), read(source_ / name)) << name;
    EXPECT_EQ(remote_keys("st1").size(), 4);
    // The record and its list follow, readable with rclone alone.
    ASSERT_TRUE(records_arrived(state.record_path)) << gateway_->log_tail().toStdString();
    const QFileInfo record(state.record_path);
    EXPECT_EQ(remote_bytes("st1/records/st1/" + record.fileName()), read_file(state.record_path));
    EXPECT_EQ(remote_bytes("st1/records/st1/" + record.completeBaseName() + ".sha256"),
              read_file(record.path() + "/" + record.completeBaseName() + ".sha256"));
}

TEST_F(S3Replica, GatewayKilledMidUploadNoGreenThenResumedWithoutDuplicates)
{
    put(source_, "big.mp4", random_bytes(6 << 20, 3));
    put(source_, "small.jpg", "s");
    set_station("st1");
    qputenv("RCLONE_BWLIMIT", "2M");   // the upload takes a while, to be cut
    start_replicator();
    auto downloader = start_offload();
    ASSERT_TRUE(eventually([&] { return replicator_->live().progress.bytes_done > 0; },
                           std::chrono::seconds(120)))
        << "offload at " << downloader->get_state().percent << " %, replica in hand: "
        << replicator_->live().target.toStdString() << "\n" << gateway_->log_tail().toStdString();
    ASSERT_EQ(gateway_->kill_gateway().toStdString(), "");
    qunsetenv("RCLONE_BWLIMIT");
    ASSERT_TRUE(eventually([&] {
        return downloader->get_state().replica.fault.code == ReplicaFault::Code::unreachable;
    }, std::chrono::seconds(120)));
    EXPECT_LT(downloader->get_state().percent, 100);
    ASSERT_EQ(gateway_->start_gateway().toStdString(), "");
    replicator_->wake();   // the remote answers again

    const CopyState state = wait_for_end(downloader);

    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(remote_keys("st1"), QStringList({"big.mp4", "small.jpg"}));
    EXPECT_EQ(remote_bytes("st1/big.mp4").toStdString(), read(source_ / "big.mp4"));
}

TEST_F(S3Replica, WrongCredentialsAreNamedAndTheUnitStaysRed)
{
    // Must go before the next one is made. In a plain assignment the new object would be built
    // first, and the old one's destructor would then undo the new one's environment.
    config_.reset();   // its end restores the environment
    config_ = std::make_unique<RcloneConfig>();
    config_->add_s3("central", *gateway_, "not-the-secret");
    put(source_, "a.mp4", "video");
    set_station("st1");
    start_replicator();
    auto downloader = start_offload();
    ASSERT_TRUE(eventually([&] {
        return downloader->get_state().replica.fault.code == ReplicaFault::Code::credentials;
    }, std::chrono::seconds(120)));
    EXPECT_LT(downloader->get_state().percent, 100);
    // A refused key leaves the unit waiting rather than ended, so the test stops the offload
    // itself and checks that stopping does not turn it green either.
    EXPECT_EQ(downloader->get_state().replica.phase, CopyState::Replica::Phase::waiting);
    downloader->stop();
    EXPECT_LT(wait_for_end(downloader).percent, 100);
}

// Names a drive may hold that rclone cannot take as they are (a line feed,
// bytes that are not UTF-8) go under their safe spelling: each is proven
// from the stored bytes, two names that read alike as text stay two files,
// and one whose key holds another object goes beside it.
TEST_F(S3Replica, NamesNotUtf8OrWithALineFeedGoUnderTheirSafeSpellingAndAreVerified)
{
    const struct {
        std::string stored;
        QString key;
    } files[] = {
        {"odd/line\nfeed.mp4", "odd/line%0Afeed.mp4"},
        {"\xCF\xEE\xEA\xE0.txt", "%CF%EE%EA%E0.txt"},       // CP1251
        {"\xCE\xEA\xED\xEE.txt", "%CE%EA%ED%EE (2).txt"},   // its key holds another object
    };
    ASSERT_EQ(QString::fromStdString(files[1].stored), QString::fromStdString(files[2].stored));
    put(source_, files[0].stored, random_bytes(200000, 31));
    put(source_, files[1].stored, "first");
    put(source_, files[2].stored, "second");
    set_station("st1");
    ASSERT_EQ(run_tool("rclone", {"rcat", "central:" + bucket_ + "/st1/%CE%EA%ED%EE.txt"}, nullptr, "another")
                  .toStdString(),
              "");
    start_replicator();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString() << "\n" << gateway_->log_tail().toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(replicator_->summary(state.record_path).total, 3);
    QStringList keys{"%CE%EA%ED%EE.txt"};
    for (const auto& file : files) {
        EXPECT_EQ(remote_bytes("st1/" + file.key).toStdString(), read(source_ / file.stored)) << file.key.toStdString();
        EXPECT_EQ(replicator_->key_of(state.record_path, "central:" + bucket_ + "/st1",
                                      QByteArray::fromStdString(file.stored)),
                  file.key.toUtf8());
        keys << file.key;
    }
    keys.sort();
    EXPECT_EQ(remote_keys("st1"), keys);
    EXPECT_EQ(remote_bytes("st1/%CE%EA%ED%EE.txt"), "another");
    ASSERT_TRUE(records_arrived(state.record_path)) << gateway_->log_tail().toStdString();
}

// Another object put under the key at the remote, between the look at the
// keys and the upload (--immutable keeps it) or between the upload and the
// read-back (the read-back does not count it): it stays, and the drive's
// bytes are proven only under a name beside it.
enum class ChangedWhen { before_upload, before_read_back };

void PrintTo(ChangedWhen when, std::ostream* out)
{
    *out << (when == ChangedWhen::before_upload ? "before the upload" : "before the read-back");
}

class S3ReplicaChanged : public S3Replica, public ::testing::WithParamInterface<ChangedWhen> {};

TEST_P(S3ReplicaChanged, AnotherObjectUnderTheKeyStaysAndIsNotCounted)
{
    put(source_, "a.mp4", "the drive's bytes");
    set_station("st1");
    Replicator::Options options = replicator_options();
    // The hook runs on the replicator's thread, also for the record's
    // upload after green, which may come after this body has ended.
    const auto changed = std::make_shared<std::atomic<bool>>(false);
    auto change = [changed](const QString& target) {
        if (changed->exchange(true))
            return;
        run_tool("rclone", {"rcat", target + "/a.mp4"}, nullptr, "changed at the remote");
    };
    (GetParam() == ChangedWhen::before_upload ? options.before_upload : options.after_upload) = change;
    start_replicator(options);
    std::string out;
    ::testing::internal::CaptureStdout();
    const CopyState state = offload();
    out = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(*changed);
    EXPECT_THAT(out, ::testing::HasSubstr("does not hold the drive's bytes"));
    EXPECT_THAT(out, ::testing::HasSubstr("0 of 1 file(s) verified"));
    // Proven only under a name beside the changed object, which stays.
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(remote_bytes("st1/a.mp4"), "changed at the remote");
    EXPECT_EQ(remote_bytes("st1/a (2).mp4"), "the drive's bytes");
    EXPECT_EQ(replicator_->key_of(state.record_path, "central:" + bucket_ + "/st1", "a.mp4"),
              QByteArray("a (2).mp4"));
}

INSTANTIATE_TEST_SUITE_P(Moments, S3ReplicaChanged,
                         ::testing::Values(ChangedWhen::before_upload, ChangedWhen::before_read_back),
                         [](const ::testing::TestParamInfo<ChangedWhen>& info) {
                             return info.param == ChangedWhen::before_upload ? "between_look_and_upload"
                                                                            : "between_upload_and_read_back";
                         });

TEST_F(S3Replica, TwoStationsSamePathDifferentContentsNothingOverwritten)
{
    ASSERT_TRUE(NoConvertDir::add_replica("central:" + bucket_ + "/shared"));
    put(source_, "DCIM/a.mp4", "station one's");
    start_replicator();
    const CopyState first = offload();
    ASSERT_EQ(first.percent, 100);

    // The second station: its own NoConvert, the same remote path.
    const fs::path second_no_convert = root_ / "second" / "NoConvert";
    fs::create_directories(second_no_convert);
    ASSERT_TRUE(NoConvertDir::set_no_convert(text_from_path(second_no_convert)));
    put(source_, "DCIM/a.mp4", "station two's, longer");
    const CopyState second = offload();
    ASSERT_EQ(second.percent, 100);

    EXPECT_EQ(remote_bytes("shared/DCIM/a.mp4"), "station one's");
    EXPECT_EQ(remote_bytes("shared/DCIM/a (2).mp4"), "station two's, longer");
    EXPECT_EQ(replicator_->key_of(second.record_path, "central:" + bucket_ + "/shared", "DCIM/a.mp4"),
              QByteArray("DCIM/a (2).mp4"));
    // The same bytes again: already there, nothing added.
    const CopyState again = offload();
    EXPECT_EQ(again.percent, 100);
    EXPECT_EQ(remote_keys("shared").size(), 2);
}

// Stations that share a remote path each send their own version of one
// name: each goes under its own name beside the others, proven from the
// stored bytes, and the twentieth costs the rclone runs the second does
// (one look at the folder, one at the kept hashes; no object read to tell
// the versions apart).
TEST_F(S3Replica, TwentyVersionsOfOneNameEachBesideTheOthersAtAFlatCost)
{
    constexpr int versions = 20;
    const QString target = "central:" + bucket_ + "/shared";
    ASSERT_TRUE(NoConvertDir::add_replica(target));
    const CountedRclone counted;
    start_replicator();
    std::vector<int> runs;
    std::vector<int> reads;   // runs that read objects back
    for (int version = 1; version <= versions; ++version) {
        const fs::path no_convert = root_ / ("station" + std::to_string(version)) / "NoConvert";
        fs::create_directories(no_convert);
        ASSERT_TRUE(NoConvertDir::set_no_convert(text_from_path(no_convert)));
        // One size for all: told apart by the hash the gateway keeps.
        put(source_, "DCIM/REC_0017.MP4", random_bytes(300000, 100 + version));
        const int before = counted.runs();
        const int read_before = counted.runs("--download");
        const CopyState state = offload();
        ASSERT_EQ(state.percent, 100) << "version " << version << ": " << state.error.toStdString();
        ASSERT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
        ASSERT_TRUE(records_arrived(state.record_path));
        runs.push_back(counted.runs() - before);
        reads.push_back(counted.runs("--download") - read_before);
        const QByteArray key = version == 1 ? QByteArray("DCIM/REC_0017.MP4")
                                            : "DCIM/REC_0017 (" + QByteArray::number(version) + ").MP4";
        EXPECT_EQ(replicator_->key_of(state.record_path, target, "DCIM/REC_0017.MP4"), key);
    }
    for (int version = 1; version <= versions; ++version) {
        const QString key = version == 1 ? "DCIM/REC_0017.MP4" : QString("DCIM/REC_0017 (%1).MP4").arg(version);
        EXPECT_EQ(remote_bytes("shared/" + key).toStdString(), random_bytes(300000, 100 + version)) << key.toStdString();
    }
    EXPECT_EQ(remote_keys("shared").size(), versions);
    std::ostringstream costs;
    for (int version = 0; version < versions; ++version)
        costs << runs[version] << " (" << reads[version] << " reading) ";
    RecordProperty("rclone_runs_per_version", costs.str());
    EXPECT_EQ(*std::max_element(runs.begin() + 1, runs.end()), runs[1]) << "rclone runs per version: " << costs.str();
    // Objects read only to prove what was sent, as for the first version.
    EXPECT_EQ(*std::max_element(reads.begin(), reads.end()), reads[0]) << "rclone runs per version: " << costs.str();
    // The same bytes again, from another station: found among the twenty.
    const fs::path again = root_ / "again" / "NoConvert";
    fs::create_directories(again);
    ASSERT_TRUE(NoConvertDir::set_no_convert(text_from_path(again)));
    put(source_, "DCIM/REC_0017.MP4", random_bytes(300000, 100 + 7));
    const CopyState repeated = offload();
    EXPECT_EQ(repeated.percent, 100);
    EXPECT_EQ(replicator_->key_of(repeated.record_path, target, "DCIM/REC_0017.MP4"),
              QByteArray("DCIM/REC_0017 (7).MP4"));
    EXPECT_EQ(remote_keys("shared").size(), versions);
}

// A drive holding "a.mp4" and "a (2).mp4" where the remote's "a.mp4" holds
// another object: "a (2).mp4" is the drive's own, so the first goes beside
// both, in the one batch, with no mismatch to try again.
TEST_F(S3Replica, ANameBesideATakenKeyIsNotGivenToTwoFilesOfABatch)
{
    put(source_, "a.mp4", "the drive's first");
    put(source_, "a (2).mp4", "the drive's second");
    set_station("st1");
    ASSERT_EQ(run_tool("rclone", {"rcat", "central:" + bucket_ + "/st1/a.mp4"}, nullptr, "another").toStdString(), "");
    start_replicator();
    ::testing::internal::CaptureStdout();
    const CopyState state = offload();
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_THAT(out, ::testing::HasSubstr("2 of 2 file(s) verified"));
    EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("does not hold the drive's bytes")));
    const QString target = "central:" + bucket_ + "/st1";
    EXPECT_EQ(replicator_->key_of(state.record_path, target, "a.mp4"), QByteArray("a (3).mp4"));
    EXPECT_EQ(replicator_->key_of(state.record_path, target, "a (2).mp4"), QByteArray("a (2).mp4"));
    EXPECT_EQ(remote_bytes("st1/a.mp4"), "another");
    EXPECT_EQ(remote_bytes("st1/a (2).mp4"), "the drive's second");
    EXPECT_EQ(remote_bytes("st1/a (3).mp4"), "the drive's first");
}

// The gateway stopped with SIGSTOP mid-upload takes connections and never
// answers: the run is stopped and the replica named as not answering within
// the silence limit, not after rclone's own idle limit; told once however
// often it is tried meanwhile; once the gateway goes on, the files are
// verified.
TEST_F(S3Replica, GatewayFrozenMidUploadIsNamedWithinTheSilenceLimitAndRecovers)
{
    put(source_, "big.mp4", random_bytes(6 << 20, 3));
    put(source_, "small.jpg", "s");
    set_station("st1");
    Replicator::Options options = replicator_options();
    options.timing.engine_idle = Timing{}.engine_idle;   // rclone's own five minutes
    options.timing.engine_silence = std::chrono::seconds(3);
    const CountedRclone counted;
    qputenv("RCLONE_BWLIMIT", "2M");   // the upload takes a while, to be frozen in
    start_replicator(options);
    ::testing::internal::CaptureStdout();
    auto downloader = start_offload();
    ASSERT_TRUE(eventually([&] { return replicator_->live().progress.bytes_done > 0; },
                           std::chrono::seconds(120)))
        << gateway_->log_tail().toStdString();
    ASSERT_EQ(gateway_->freeze_gateway().toStdString(), "");
    const auto frozen_at = std::chrono::steady_clock::now();
    const std::shared_ptr<void> thawed(nullptr, [&](void*) { gateway_->thaw_gateway(); });
    const bool named = eventually([&] {
        const ReplicaFault fault = downloader->get_state().replica.fault;
        return fault.code == ReplicaFault::Code::unreachable && fault.detail.contains("no progress");
    }, std::chrono::seconds(60));
    const auto named_after = std::chrono::steady_clock::now() - frozen_at;
    // Tried twice more while it stays frozen.
    const int runs_at_naming = counted.runs();
    const bool tried_again = eventually([&] { return counted.runs() >= runs_at_naming + 2; },
                                        std::chrono::seconds(60));
    const int percent_frozen = downloader->get_state().percent;
    ASSERT_EQ(gateway_->thaw_gateway().toStdString(), "");
    qunsetenv("RCLONE_BWLIMIT");
    replicator_->wake();   // the remote answers again
    const CopyState state = wait_for_end(downloader);
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(named) << out;
    EXPECT_LT(named_after, options.timing.engine_silence + std::chrono::seconds(20));
    EXPECT_TRUE(tried_again);
    EXPECT_LT(percent_frozen, 100);
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(remote_bytes("st1/big.mp4").toStdString(), read(source_ / "big.mp4"));
    const std::string told = "does not answer; its files wait: rclone made no progress for 3 s";
    std::size_t times = 0;
    for (std::size_t at = out.find(told); at != std::string::npos; at = out.find(told, at + 1))
        ++times;
    EXPECT_EQ(times, 1u) << out;
}

TEST_F(S3Replica, ProgramEndedMidReplicationResumesNothingLostNothingTwice)
{
    for (int i = 0; i < 3; ++i)
        put(source_, "clip" + std::to_string(i) + ".mp4", random_bytes(2 << 20, 10 + i));
    set_station("st1");
    // offload() then returns once the local copy is done, with the uploads still running, which is
    // the state the test has to interrupt.
    ASSERT_TRUE(NoConvertDir::set_green_after_local(true));
    qputenv("RCLONE_BWLIMIT", "2M");
    start_replicator();
    const CopyState state = offload();
    ASSERT_EQ(state.percent, 100);   // green after the local copy
    ASSERT_TRUE(eventually([&] { return replicator_->live().progress.bytes_done > 0; },
                           std::chrono::seconds(120)));
    stop_replicator();   // the program ends with the upload in hand
    qunsetenv("RCLONE_BWLIMIT");
    // Read from the queue file itself while no replicator runs, to show that the unfinished work
    // is on disk and not just in memory.
    EXPECT_FALSE(open_sqlite_replica_queue(queue_file())->summary(state.record_path).all_verified());

    // No new offload follows: what is left to upload can come only from the queue file.
    start_replicator();   // the next start
    ASSERT_TRUE(eventually_verified(state.record_path));
    EXPECT_EQ(remote_keys("st1"), QStringList({"clip0.mp4", "clip1.mp4", "clip2.mp4"}));
}

// A bucket name with a typo is not made by the station: the upload is
// refused, the reason named on screen and in the journal, the unit red.
TEST_F(S3Replica, MissingBucketIsNamedNotCreatedAndTheUnitStaysRed)
{
    const QString missing = "no-such-" + bucket_;
    ASSERT_TRUE(NoConvertDir::add_replica("central:" + missing + "/{station}"));
    put(source_, "a.mp4", "video");
    start_replicator();
    ::testing::internal::CaptureStdout();
    auto downloader = start_offload();
    const bool named = eventually([&] {
        return downloader->get_state().replica.fault.code == ReplicaFault::Code::bucket_missing;
    }, std::chrono::seconds(60));
    const CopyState named_state = downloader->get_state();
    downloader->stop();
    const CopyState state = wait_for_end(downloader);
    stop_replicator();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_TRUE(named) << "fault: " << int(named_state.replica.fault.code) << " "
                       << named_state.replica.fault.detail.toStdString();
    EXPECT_THAT(named_state.replica.fault.detail.toStdString(), ::testing::HasSubstr("NoSuchBucket"));
    EXPECT_EQ(named_state.replica.phase, CopyState::Replica::Phase::waiting);
    EXPECT_LT(state.percent, 100);
    EXPECT_THAT(out, ::testing::HasSubstr("has no such bucket; its files wait"));
    QByteArray buckets;
    ASSERT_EQ(run_rclone({"lsf", "--dirs-only", "central:"}, &buckets).toStdString(), "");
    EXPECT_THAT(buckets.toStdString(), ::testing::HasSubstr(bucket_.toStdString() + "/"));
    EXPECT_THAT(buckets.toStdString(), ::testing::Not(::testing::HasSubstr(missing.toStdString())));
}

// The program killed with SIGKILL mid-replication (alone, or with the rclone
// it runs) and started again: the queue resumes, nothing is lost, nothing
// is stored twice, and no key ever holds a partial object.
class S3ReplicaKilled : public S3Replica, public ::testing::WithParamInterface<KillWhat> {};

TEST_P(S3ReplicaKilled, ResumesAtTheNextStartNothingLostNothingTwice)
{
    const QStringList names{"clip0.mp4", "clip1.mp4", "clip2.mp4"};
    for (int i = 0; i < names.size(); ++i)
        put(source_, names[i].toStdString(), random_bytes(2 << 20, 20 + i));
    set_station("st1");
    qputenv("RCLONE_BWLIMIT", "2M");   // each file takes about a second
    const std::unique_ptr<ReplicaQueue> queue = open_sqlite_replica_queue(queue_file());
    // Killed once a file is proven and the next one's upload is under way.
    const KilledRun run = run_driver_and_kill(source_, records_, root_ / "temporaries", GetParam(),
                                              [&](const QString& record) {
        const ReplicaSummary summary = queue->summary(record);
        return summary.verified >= 1 && summary.verified < summary.total;
    });
    qunsetenv("RCLONE_BWLIMIT");
    ASSERT_TRUE(run.killed);
    EXPECT_FALSE(run.green);
    EXPECT_EQ(result_of(run.record).rfind("unfinished", 0), 0u)
        << "killed before every replica verified, the record says: " << result_of(run.record);
    const ReplicaSummary at_kill = queue->summary(run.record);
    EXPECT_GE(at_kill.verified, 1);
    EXPECT_LT(at_kill.verified, names.size());
    // Whatever stands under a final key is whole.
    for (const QString& key : remote_keys("st1"))
        EXPECT_EQ(remote_bytes("st1/" + key).toStdString(), read(source_ / key.toStdString())) << key.toStdString();

    start_replicator();   // the next start
    ASSERT_TRUE(eventually_verified(run.record));

    EXPECT_EQ(remote_keys("st1"), names);
    for (const QString& name : names) {
        EXPECT_EQ(remote_bytes("st1/" + name).toStdString(), read(source_ / name.toStdString()));
        EXPECT_EQ(replicator_->key_of(run.record, "central:" + bucket_ + "/st1", name.toUtf8()), name.toUtf8());
    }
    EXPECT_EQ(replicator_->summary(run.record).total, names.size());
}

INSTANTIATE_TEST_SUITE_P(Kills, S3ReplicaKilled,
                         ::testing::Values(KillWhat::program, KillWhat::program_and_engine),
                         [](const ::testing::TestParamInfo<KillWhat>& info) {
                             return info.param == KillWhat::program ? "program_alone" : "program_and_its_rclone";
                         });

TEST_F(S3Replica, QuotaExceededIsNamed)
{
    ASSERT_EQ(gateway_->set_quota(1 << 20).toStdString(), "");
    put(source_, "big.mp4", random_bytes(3 << 20, 5));
    set_station("st1");
    start_replicator();
    auto downloader = start_offload();
    const bool named = eventually([&] {
        return downloader->get_state().replica.fault.code == ReplicaFault::Code::quota;
    }, std::chrono::seconds(60));
    downloader->stop();
    wait_for_end(downloader);
    gateway_->set_quota(-1);
    EXPECT_TRUE(named) << "fault: " << int(downloader->get_state().replica.fault.code) << " "
                       << downloader->get_state().replica.fault.detail.toStdString() << "\n"
                       << gateway_->log_tail().toStdString();
}

// ---- a mirror folder on its own disk (a loop-mounted ext4 image) -------------

class MirrorReplica : public ReplicaOffloadTest {
protected:
    // The replicator started as the program starts it, for a mirror on a
    // real disk.
    void start_replicator_on_disk()
    {
        Replicator::Options options = replicator_options();
        options.allow_memory_destination = false;
        start_replicator(options);
    }
    void TearDown() override
    {
        stop_replicator();
        mirror_.unmount();
        ReplicaOffloadTest::TearDown();
    }
    MountedFileSystem mirror_;
};

TEST_F(MirrorReplica, WholeOffloadFlushedReadBackAndVerifiedBeforeGreen)
{
    const std::string skip = mirror_.mount(MountedFileSystem::Kind::ext4, root_ / "mirror");
    if (!skip.empty())
        GTEST_SKIP() << skip;
    put(source_, "DCIM/clip.mp4", random_bytes(1 << 20, 7));
    put(source_, "photo.jpg", "p");
    ASSERT_TRUE(NoConvertDir::add_replica(text_from_path(root_ / "mirror")));
    start_replicator_on_disk();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(read(root_ / "mirror" / "DCIM/clip.mp4"), read(source_ / "DCIM/clip.mp4"));
    EXPECT_EQ(read(root_ / "mirror" / "photo.jpg"), "p");
    // Before the mirror is unmounted: the record follows to it, complete.
    ASSERT_TRUE(records_arrived(state.record_path));
    EXPECT_EQ(result_of(state.record_path), "green");
    const std::vector<std::string> records = files_below(root_ / "mirror" / "records");
    const auto copy_of_the_record = std::find_if(records.begin(), records.end(), [](const std::string& name) {
        return fs::path(name).extension() == ".txt";
    });
    ASSERT_NE(copy_of_the_record, records.end());
    EXPECT_EQ(result_of(text_from_path(root_ / "mirror" / "records" / *copy_of_the_record)), "green")
        << "the record reached the replica before it was complete";
    EXPECT_TRUE(temporaries(root_ / "mirror").empty());
}

// The mirror holds the drive's names as bytes, as NoConvert does: a line
// feed, names that are not UTF-8 (and would read alike as text).
TEST_F(MirrorReplica, NamesNotUtf8OrWithALineFeedKeepTheirBytesAndAreVerified)
{
    const std::string skip = mirror_.mount(MountedFileSystem::Kind::ext4, root_ / "mirror");
    if (!skip.empty())
        GTEST_SKIP() << skip;
    std::vector<std::string> names{"odd/line\nfeed.mp4", "\xCF\xEE\xEA\xE0.txt", "\xCE\xEA\xED\xEE.txt"};
    for (std::size_t i = 0; i < names.size(); ++i)
        put(source_, names[i], random_bytes(1000 + i, 50 + unsigned(i)));
    const QString target = text_from_path(root_ / "mirror");
    ASSERT_TRUE(NoConvertDir::add_replica(target));
    start_replicator_on_disk();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(replicator_->summary(state.record_path).total, 3);
    for (const std::string& name : names) {
        EXPECT_EQ(read(root_ / "mirror" / name), read(source_ / name)) << name;
        EXPECT_EQ(replicator_->key_of(state.record_path, target, QByteArray::fromStdString(name)),
                  QByteArray::fromStdString(name));
    }
    std::vector<std::string> stored;
    for (const std::string& name : files_below(root_ / "mirror"))
        if (name.rfind("records/", 0) != 0)
            stored.push_back(name);
    std::sort(stored.begin(), stored.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(stored, names);
    ASSERT_TRUE(records_arrived(state.record_path));
}

// The program killed with SIGKILL while it copies into the mirror: no file
// under its final name is partial, and the next start finishes the rest
// and leaves no temporary behind.
TEST_F(MirrorReplica, ProgramKilledMidReplicationResumesNothingLostNothingTwice)
{
    const std::string skip = mirror_.mount(MountedFileSystem::Kind::ext4, root_ / "mirror");
    if (!skip.empty())
        GTEST_SKIP() << skip;
    constexpr int files = 40;   // one batch each: a wide moment to be killed in
    for (int i = 0; i < files; ++i)
        put(source_, "DCIM/clip" + std::to_string(i) + ".mp4", random_bytes(256 << 10, 40 + i));
    ASSERT_TRUE(NoConvertDir::add_replica(text_from_path(root_ / "mirror")));
    const std::unique_ptr<ReplicaQueue> queue = open_sqlite_replica_queue(queue_file());
    const KilledRun run = run_driver_and_kill(source_, records_, root_ / "temporaries", KillWhat::program,
                                              [&](const QString& record) {
        return queue->summary(record).verified >= 1;
    });
    ASSERT_TRUE(run.killed);
    EXPECT_FALSE(run.green);
    const ReplicaSummary at_kill = queue->summary(run.record);
    ASSERT_LT(at_kill.verified, files) << "killed after the replication ended: give it more files";
    // Under its final name a file is whole (temporaries have names of their own).
    for (const std::string& name : files_below(root_ / "mirror")) {
        if (fs::path(name).extension() == ".mp4") {
            EXPECT_EQ(read(root_ / "mirror" / name), read(source_ / name)) << name;
        }
    }

    start_replicator_on_disk();   // the next start
    ASSERT_TRUE(eventually_verified(run.record));

    std::vector<std::string> expected;
    for (int i = 0; i < files; ++i)
        expected.push_back("DCIM/clip" + std::to_string(i) + ".mp4");
    std::vector<std::string> stored;
    for (const std::string& name : files_below(root_ / "mirror" / "DCIM"))
        stored.push_back("DCIM/" + name);
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    for (const std::string& name : expected)
        EXPECT_EQ(read(root_ / "mirror" / name), read(source_ / name)) << name;
    EXPECT_TRUE(temporaries(root_ / "mirror").empty());
}

// ---- an SFTP server through rclone ----------------------------------------------

class SftpReplica : public ReplicaOffloadTest {};

TEST_F(SftpReplica, WholeOffloadReadBackAndVerifiedBeforeGreenNothingOverwritten)
{
    if (!has_tool("rclone"))
        GTEST_SKIP() << "rclone is not installed (tools/install-deps.sh installs it)";
    SftpServer server;
    const std::string skip = server.start();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    RcloneConfig config;
    config.add_sftp("sftpstore", "127.0.0.1", server.port, server.user, server.key_file);
    put(source_, "DCIM/clip.mp4", random_bytes(1 << 20, 8));
    put(source_, "a.txt", "the drive's");
    // Another file already under one of the names.
    QString error;
    RcloneConfig::rclone({"mkdir", "sftpstore:offloads/st1"}, &error);
    ASSERT_EQ(error.toStdString(), "");
    ASSERT_EQ(run_tool("rclone", {"rcat", "sftpstore:offloads/st1/a.txt"}, nullptr, "already there").toStdString(),
              "");
    ASSERT_TRUE(NoConvertDir::add_replica("sftpstore:offloads/{station}"));
    QFile conf("conf.xml");
    conf.open(QIODevice::ReadOnly);
    QByteArray content = conf.readAll();
    conf.close();
    content.replace("</data>", "<station>st1</station></data>");
    conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
    conf.write(content);
    conf.close();
    start_replicator();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(read(path_from_text(server.home) / "offloads/st1/DCIM/clip.mp4"), read(source_ / "DCIM/clip.mp4"));
    EXPECT_EQ(read(path_from_text(server.home) / "offloads/st1/a.txt"), "already there");
    EXPECT_EQ(read(path_from_text(server.home) / "offloads/st1/a (2).txt"), "the drive's");
    // Before the server stops: the record follows to it.
    EXPECT_TRUE(records_arrived(state.record_path));
    EXPECT_EQ(read(path_from_text(server.home) / "offloads/st1/records/st1" / QFileInfo(state.record_path).fileName().toStdString()),
              read(path_from_text(state.record_path)));
}
