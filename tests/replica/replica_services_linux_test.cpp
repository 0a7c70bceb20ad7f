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
#include <QProcess>

namespace {

std::string random_bytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 16);
    }
    return bytes;
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList lines_of(const QByteArray& text)
{
    QStringList lines = QString::fromUtf8(text).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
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
    ASSERT_TRUE(records_arrived(state.record_path));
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
                           std::chrono::seconds(120)));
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
    EXPECT_EQ(downloader->get_state().replica.phase, CopyState::Replica::Phase::waiting);
    downloader->stop();
    EXPECT_LT(wait_for_end(downloader).percent, 100);
}

TEST_F(S3Replica, ObjectChangedAtTheRemoteBeforeVerificationIsNotCounted)
{
    put(source_, "a.mp4", "the drive's bytes");
    set_station("st1");
    Replicator::Options options = replicator_options();
    bool changed = false;
    options.after_upload = [&](const QString& target) {
        if (std::exchange(changed, true))
            return;
        QProcess rcat;
        rcat.start("rclone", {"rcat", target + "/a.mp4"});
        rcat.waitForStarted(-1);
        rcat.write("changed at the remote");
        rcat.closeWriteChannel();
        rcat.waitForFinished(-1);
    };
    start_replicator(options);
    std::string out;
    ::testing::internal::CaptureStdout();
    const CopyState state = offload();
    out = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(out, ::testing::HasSubstr("does not hold the drive's bytes"));
    EXPECT_THAT(out, ::testing::HasSubstr("0 of 1 file(s) verified"));
    // Proven only under a name beside the changed object, which stays.
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(remote_bytes("st1/a.mp4"), "changed at the remote");
    EXPECT_EQ(remote_bytes("st1/a (2).mp4"), "the drive's bytes");
    EXPECT_EQ(replicator_->key_of(state.record_path, "central:" + bucket_ + "/st1", "a.mp4"),
              QString("a (2).mp4"));
}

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
              QString("DCIM/a (2).mp4"));
    // The same bytes again: already there, nothing added.
    const CopyState again = offload();
    EXPECT_EQ(again.percent, 100);
    EXPECT_EQ(remote_keys("shared").size(), 2);
}

TEST_F(S3Replica, ProgramEndedMidReplicationResumesNothingLostNothingTwice)
{
    for (int i = 0; i < 3; ++i)
        put(source_, "clip" + std::to_string(i) + ".mp4", random_bytes(2 << 20, 10 + i));
    set_station("st1");
    ASSERT_TRUE(NoConvertDir::set_green_after_local(true));
    qputenv("RCLONE_BWLIMIT", "2M");
    start_replicator();
    const CopyState state = offload();
    ASSERT_EQ(state.percent, 100);   // green after the local copy
    ASSERT_TRUE(eventually([&] { return replicator_->live().progress.bytes_done > 0; },
                           std::chrono::seconds(120)));
    stop_replicator();   // the program ends with the upload in hand
    qunsetenv("RCLONE_BWLIMIT");
    EXPECT_FALSE(open_sqlite_replica_queue(queue_file())->summary(state.record_path).all_verified());

    start_replicator();   // the next start
    ASSERT_TRUE(eventually_verified(state.record_path));
    EXPECT_EQ(remote_keys("st1"), QStringList({"clip0.mp4", "clip1.mp4", "clip2.mp4"}));
}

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
                       << downloader->get_state().replica.fault.detail.toStdString();
}

// ---- a mirror folder on its own disk (a loop-mounted ext4 image) -------------

class MirrorReplica : public ReplicaOffloadTest {
protected:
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
    Replicator::Options options = replicator_options();
    options.allow_memory_destination = false;   // a real disk
    start_replicator(options);

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(read(root_ / "mirror" / "DCIM/clip.mp4"), read(source_ / "DCIM/clip.mp4"));
    EXPECT_EQ(read(root_ / "mirror" / "photo.jpg"), "p");
    // Before the mirror is unmounted: the record follows to it.
    ASSERT_TRUE(records_arrived(state.record_path));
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
    {
        QProcess rcat;
        rcat.start("rclone", {"rcat", "sftpstore:offloads/st1/a.txt"});
        rcat.waitForStarted(-1);
        rcat.write("already there");
        rcat.closeWriteChannel();
        rcat.waitForFinished(-1);
    }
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
