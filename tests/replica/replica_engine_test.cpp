// Replication without a server: the settings, the durable queue, a replica
// in a local folder, and when green comes. Platform-neutral (also for the
// Windows test set).
#include "replica/replica_offload.h"

#include "no_convert_dir.h"
#include "replica/remote_key.h"
#include "replica/replica_target.h"
#include "support/eventually.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <thread>

namespace {

// An unreadable file gives the same empty array as an empty one. A relative name such as
// "conf.xml" is resolved against the working directory.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A replica that holds every batch until the test opens its gate, then
// reports it verified, or fails as a whole with `fault`.
class GateStore : public RemoteStore {
public:
    // A shared_future can be copied into several stores, so one promise lets them all through,
    // including a store made after the gate has opened.
    GateStore(std::shared_future<void> gate, ReplicaFault fault) : gate_(std::move(gate)), fault_(fault) {}
    std::vector<StoreOutcome> replicate(const std::vector<ReplicaItem>& items, const Progress&) override
    {
        // No timeout, and a stop request does not end this wait: a test has to open the gate
        // before teardown waits for the replica's thread. Once ready, the future lets later
        // batches pass at once.
        gate_.wait();
        // Looked at after the gate, so a test decides when the fault appears. Throwing gives no
        // outcome for any single item.
        if (fault_.any())
            throw ReplicaError(fault_);
        std::vector<StoreOutcome> outcomes;
        // The item's own `stored` name goes back as the name in use, so this replica reports no
        // renamed copies.
        for (const ReplicaItem& item : items)
            outcomes.push_back(StoreOutcome{item.id, true, item.stored, {}});
        return outcomes;
    }

private:
    std::shared_future<void> gate_;
    ReplicaFault fault_;
};

// Polls `condition` for a short while (for what must not happen: a passing
// run waits all of it).
bool comes_within(const std::function<bool()>& condition, std::chrono::milliseconds longest)
{
    const auto end = std::chrono::steady_clock::now() + longest;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace

// ---- settings ---------------------------------------------------------------

class ReplicaSettingsTest : public CopyTreeTest {};

TEST_F(ReplicaSettingsTest, FileWithoutReplicasStaysByteIdenticalWhenSaved)
{
    // Taken before the first setter, so both comparisons are against the untouched file.
    const QByteArray before = file_bytes("conf.xml");
    ASSERT_TRUE(NoConvertDir::set_release_drive(true));
    EXPECT_EQ(file_bytes("conf.xml"), before);
    // Adding and then removing the last replica must also leave no trace, such as an empty element
    // or changed spacing.
    ASSERT_TRUE(NoConvertDir::add_replica("central:offloads/{station}"));
    ASSERT_TRUE(NoConvertDir::remove_replica("central:offloads/{station}"));
    EXPECT_EQ(file_bytes("conf.xml"), before);
}

TEST_F(ReplicaSettingsTest, ReplicasAddedKeptByOtherSettingsAndRemoved)
{
    ASSERT_TRUE(NoConvertDir::add_replica("central:offloads/{station}"));
    ASSERT_TRUE(NoConvertDir::add_replica(text_from_path(root_ / "mirror")));
    EXPECT_FALSE(NoConvertDir::add_replica("central:offloads/{station}"));   // listed already
    // These three settings are saved to the same file after the replicas were added; a setter that
    // rewrote it without the list would show up in the comparison below.
    ASSERT_TRUE(NoConvertDir::set_green_after_local(true));
    ASSERT_TRUE(NoConvertDir::set_release_drive(false));
    ASSERT_TRUE(NoConvertDir::set_no_convert(text_from_path(destination_)));
    const NoConvertDir::Replication replication = NoConvertDir::get_replication();
    // QStringList compares in order, so the replicas must also come back in the order they were
    // added.
    EXPECT_EQ(replication.replicas,
              QStringList({"central:offloads/{station}", text_from_path(root_ / "mirror")}));
    EXPECT_TRUE(replication.green_after_local);
    EXPECT_FALSE(NoConvertDir::get_release_drive());
    EXPECT_EQ(NoConvertDir::get_no_convert(), text_from_path(destination_));
    ASSERT_TRUE(NoConvertDir::remove_replica("central:offloads/{station}"));
    EXPECT_EQ(NoConvertDir::get_replication().replicas, QStringList({text_from_path(root_ / "mirror")}));
    EXPECT_FALSE(NoConvertDir::remove_replica("central:offloads/{station}"));
    EXPECT_FALSE(file_bytes("conf.xml").contains("secret"));
}

TEST_F(ReplicaSettingsTest, WhatIsNotAReplicaIsRefused)
{
    // In turn: nothing at all, a path that is not absolute, a colon with no name before it, and a
    // colon that comes only after a slash.
    for (const char* where : {"", "relative/folder", ":nothing", "a/b:c"})
        EXPECT_FALSE(NoConvertDir::add_replica(where)) << where;
    // A refusal must also leave nothing behind in the settings.
    EXPECT_TRUE(NoConvertDir::get_replication().replicas.isEmpty());
}

TEST(ReplicaTarget, KindsAndStationName)
{
    using replica_target::Kind;
    // The kind follows from the form of the text alone: a name before a colon is rclone, an
    // absolute path is a folder, and a bare relative name is neither.
    EXPECT_EQ(replica_target::kind_of("central:offloads/{station}"), Kind::rclone);
    EXPECT_EQ(replica_target::kind_of("/srv/mirror"), Kind::folder);
    EXPECT_EQ(replica_target::kind_of("relative"), Kind::invalid);
    EXPECT_EQ(replica_target::expanded("c:o/{station}/x", "st1"), "c:o/st1/x");
    // An empty setting falls back to the host name; a given one loses the spaces around it.
    EXPECT_EQ(replica_target::station_name(""), QSysInfo::machineHostName());
    EXPECT_EQ(replica_target::station_name(" dock-2 "), "dock-2");
}

// ---- keys at an rclone replica ------------------------------------------------

TEST(RemoteKey, ANameRcloneCannotTakeAsItIsGoesUnderItsSafeSpelling)
{
    const struct {
        const char* label;
        QByteArray stored;
        QString key;
    } cases[] = {
        {"plain", "DCIM/clip.mp4", "DCIM/clip.mp4"},
        {"UTF-8", "Папка/отчёт 1.txt", "Папка/отчёт 1.txt"},
        {"a colon (S3 and SFTP take it)", "2024-05-01T12:30:00.mp4", "2024-05-01T12:30:00.mp4"},
        {"line feed", "odd/line\nfeed.mp4", "odd/line%0Afeed.mp4"},
        {"carriage return", "cr\r.txt", "cr%0D.txt"},
        {"CP1251", "\xCF\xF0\xE8\xE2\xE5\xF2.txt", "%CF%F0%E8%E2%E5%F2.txt"},
        {"backslash", "back\\slash.txt", "back%5Cslash.txt"},
        {"percent", "100%.jpg", "100%25.jpg"},
        {"a folder's name alone", "line\nfeed/a.mp4", "line%0Afeed/a.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(remote_key::of(c.stored), c.key) << c.label;
}

// Every name of up to three of these bytes: no two share a key, and no key
// holds what rclone cannot take as it is.
TEST(RemoteKey, DistinctNamesHaveDistinctKeysThatRcloneTakes)
{
    const QByteArray alphabet("a%0A\n\\\xCF\xF0:.", 10);
    std::vector<QByteArray> names{""};
    std::set<QString> keys;
    for (std::size_t at = 0; at < names.size(); ++at) {
        if (names[at].size() == 3)
            continue;
        for (const char c : alphabet) {
            const QByteArray name = names[at] + c;
            names.push_back(name);
            const QString key = remote_key::of(name);
            EXPECT_TRUE(keys.insert(key).second) << "shared key " << key.toStdString();
            EXPECT_EQ(QString::fromUtf8(key.toUtf8()), key);
            for (const QChar ch : key)
                EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() != 0x7F && ch != '\\') << key.toStdString();
        }
    }
    EXPECT_EQ(keys.size(), 10u + 100u + 1000u);
}

// ---- the durable queue ------------------------------------------------------

class ReplicaQueueTest : public CopyTreeTest {};

TEST_F(ReplicaQueueTest, WhatWaitsAndWhatIsVerifiedSurvivesReopening)
{
    const QString file = text_from_path(root_ / "data" / "replicas.sqlite");
    {
        auto queue = open_sqlite_replica_queue(file);
        queue->add({ReplicaItem{0, "ins", "c:x", "/nc", "a", "aa", 10},
                    ReplicaItem{0, "ins", "c:x", "/nc", "b", "bb", 20}});
        queue->add({ReplicaItem{0, "ins", "c:x", "/nc", "a", "aa", 10}});   // once only
        const std::vector<ReplicaItem> waiting = queue->waiting("c:x", 10);
        ASSERT_EQ(waiting.size(), 2u);
        queue->mark_verified(waiting[0].id, "a (2)");
        queue->note_fault("c:x", {ReplicaFault::Code::credentials, "refused"});
    }
    auto queue = open_sqlite_replica_queue(file);
    const ReplicaSummary summary = queue->summary("ins");
    EXPECT_EQ(summary.total, 2);
    EXPECT_EQ(summary.verified, 1);
    EXPECT_EQ(summary.bytes_verified, 10);
    EXPECT_EQ(summary.fault.code, ReplicaFault::Code::credentials);
    EXPECT_EQ(queue->key_of("ins", "c:x", "a"), QByteArray("a (2)"));
    EXPECT_FALSE(queue->key_of("ins", "c:x", "b"));
    ASSERT_EQ(queue->waiting("c:x", 10).size(), 1u);
    EXPECT_EQ(queue->waiting("c:x", 10)[0].stored, "b");
    EXPECT_EQ(queue->waiting_targets(), std::vector<QString>{"c:x"});
}

// Names are the drive's bytes: two names that are not UTF-8, which read as
// text would be the same, are two files with keys of their own.
TEST_F(ReplicaQueueTest, NamesThatAreNotUtf8AreTwoFilesWithTheirOwnKeys)
{
    const QByteArray first("\xCF\xEE\xEA\xE0.txt"), second("\xCE\xEA\xED\xEE.txt");   // CP1251
    ASSERT_EQ(QString::fromUtf8(first), QString::fromUtf8(second));   // as lossy text, one name
    auto queue = open_sqlite_replica_queue(text_from_path(root_ / "data" / "replicas.sqlite"));
    queue->add({ReplicaItem{0, "ins", "c:x", "/nc", first, "aa", 1},
                ReplicaItem{0, "ins", "c:x", "/nc", second, "bb", 2}});
    const std::vector<ReplicaItem> waiting = queue->waiting("c:x", 10);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].stored, first);
    EXPECT_EQ(waiting[1].stored, second);
    queue->mark_verified({{waiting[0].id, first + "-key"}, {waiting[1].id, second + "-key"}});
    EXPECT_EQ(queue->key_of("ins", "c:x", first), first + "-key");
    EXPECT_EQ(queue->key_of("ins", "c:x", second), second + "-key");
    EXPECT_EQ(queue->summary("ins").total, 2);
}

// A queue written while names were text: its files are found by their
// bytes, what waits is taken up and what was verified keeps its key.
TEST_F(ReplicaQueueTest, AQueueOfNamesAsTextIsReadAsBytes)
{
    const QString file = text_from_path(root_ / "data" / "replicas.sqlite");
    fs::create_directories(root_ / "data");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    const char* const earlier = R"(
CREATE TABLE replica_file(id INTEGER PRIMARY KEY, insertion TEXT NOT NULL, target TEXT NOT NULL,
    local_root TEXT NOT NULL, stored TEXT NOT NULL, sha256 TEXT NOT NULL, size INTEGER NOT NULL,
    remote_key TEXT, verified_at TEXT, after_files INTEGER NOT NULL DEFAULT 0,
    UNIQUE(insertion, target, stored));
INSERT INTO replica_file(insertion, target, local_root, stored, sha256, size, remote_key, verified_at)
    VALUES('ins', 'c:x', '/nc', 'Папка/a.mp4', 'aa', 1, 'Папка/a (2).mp4', '2026-12-15T10:00:00Z'),
          ('ins', 'c:x', '/nc', 'b.mp4', 'bb', 2, NULL, NULL);
)";
    ASSERT_EQ(sqlite3_exec(db, earlier, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto queue = open_sqlite_replica_queue(file);
    EXPECT_EQ(queue->key_of("ins", "c:x", "Папка/a.mp4"), QByteArray("Папка/a (2).mp4"));
    queue->add({ReplicaItem{0, "ins", "c:x", "/nc", "b.mp4", "bb", 2}});   // listed already
    const std::vector<ReplicaItem> waiting = queue->waiting("c:x", 10);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].stored, QByteArray("b.mp4"));
    EXPECT_EQ(queue->summary("ins").total, 2);
}

// An insertion's record and list are held back at a replica until every
// other file of the insertion is verified there; another replica, or
// another insertion, does not hold them.
TEST_F(ReplicaQueueTest, ARecordWaitsForTheFilesOfItsInsertionAtItsReplica)
{
    auto queue = open_sqlite_replica_queue(text_from_path(root_ / "data" / "replicas.sqlite"));
    queue->add({ReplicaItem{0, "ins", "c:x", "/nc", "a", "aa", 10},
                ReplicaItem{0, "ins", "c:x", "/nc", "b", "bb", 20},
                ReplicaItem{0, "other", "c:x", "/nc", "c", "cc", 30},
                ReplicaItem{0, "ins", "c:x", "/st", "records/s/r.txt", "rr", 5, true},
                ReplicaItem{0, "ins", "/mirror", "/st", "records/s/r.txt", "rr", 5, true}});
    const auto names = [&](const QString& target) {
        QStringList stored;
        for (const ReplicaItem& item : queue->waiting(target, 10))
            stored << item.stored;
        return stored;
    };
    EXPECT_EQ(names("c:x"), QStringList({"a", "b", "c"}));
    EXPECT_EQ(names("/mirror"), QStringList({"records/s/r.txt"}));   // nothing of it waits there
    std::vector<ReplicaItem> files = queue->waiting("c:x", 10);
    queue->mark_verified(files[0].id, "a");
    queue->mark_verified(files[2].id, "c");
    EXPECT_EQ(names("c:x"), QStringList({"b"}));
    queue->mark_verified(files[1].id, "b");
    EXPECT_EQ(names("c:x"), QStringList({"records/s/r.txt"}));
    EXPECT_TRUE(queue->waiting("c:x", 10)[0].after_files);
    // Green looks at the drive's files only; the record is counted apart.
    const ReplicaSummary summary = queue->summary("ins");
    EXPECT_TRUE(summary.all_verified());
    EXPECT_EQ(summary.total, 2);
    EXPECT_EQ(summary.records_total, 2);
    EXPECT_EQ(summary.records_verified, 0);
}

// ---- a replica in a local folder ----------------------------------------------

class FolderReplicaTest : public ReplicaOffloadTest {
protected:
    fs::path mirror_folder() const { return root_ / "mirror"; }
    // Makes the mirror folder and names it in conf.xml as the replica.
    bool add_mirror()
    {
        fs::create_directories(mirror_folder());
        return NoConvertDir::add_replica(text_from_path(mirror_folder()));
    }
};

TEST_F(FolderReplicaTest, WholeOffloadVerifiedInTheMirrorBeforeGreen)
{
    put(source_, "DCIM/clip1.mp4", std::string(300000, 'v'));
    put(source_, "DCIM/sub/photo.jpg", "jpeg bytes");
    put(source_, "notes.txt", "n");
    const fs::path mirror = mirror_folder();
    ASSERT_TRUE(add_mirror());
    start_replicator();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_TRUE(replicator_->summary(state.record_path).all_verified());
    EXPECT_EQ(replicator_->summary(state.record_path).total, 3);
    for (const char* name : {"DCIM/clip1.mp4", "DCIM/sub/photo.jpg", "notes.txt"})
        EXPECT_EQ(read(mirror / name), read(source_ / name)) << name;
    // The record and its list follow green through temporaries of their
    // own: none is left once they are there.
    ASSERT_TRUE(records_arrived(state.record_path));
    EXPECT_TRUE(temporaries(mirror).empty());
}

// An insertion runs by the settings it took as it started: conf.xml
// changed meanwhile (replica removed, another NoConvert) does not move its
// files nor let it go green without the mirror.
TEST_F(FolderReplicaTest, TheInsertionsOwnSettingsDecideNotConfXmlAsItRuns)
{
    put(source_, "DCIM/clip1.mp4", std::string(3000, 'v'));
    ASSERT_TRUE(add_mirror());
    start_replicator();
    InsertionSettings taken = InsertionSettings::read(nullptr);
    taken.replicator = replicator_;
    const fs::path elsewhere = root_ / "elsewhere" / "NoConvert";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(NoConvertDir::remove_replica(text_from_path(mirror_folder())));
    ASSERT_TRUE(NoConvertDir::set_no_convert(text_from_path(elsewhere)));

    CopyOptions options;
    options.settings = taken;
    const CopyState state = offload(std::move(options));

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
    EXPECT_EQ(read(destination_ / "DCIM/clip1.mp4"), read(source_ / "DCIM/clip1.mp4"));
    EXPECT_EQ(read(mirror_folder() / "DCIM/clip1.mp4"), read(source_ / "DCIM/clip1.mp4"));
    EXPECT_TRUE(files_below(elsewhere).empty());
}

// The central side holds the record and its list beside the files under
// records/{station}/, byte for byte, and the list checks the replica's
// files as sha256sum -c does from the replica's root.
TEST_F(FolderReplicaTest, TheRecordAndItsListFollowTheFilesToTheReplica)
{
    put(source_, "DCIM/clip1.mp4", std::string(300000, 'v'));
    put(source_, "notes.txt", "n");
    const fs::path mirror = mirror_folder();
    ASSERT_TRUE(add_mirror());
    start_replicator();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    const QString station = replica_target::station_name(QString());
    const QFileInfo record(state.record_path);
    const fs::path central = mirror / "records" / station.toStdString();
    const QString list = record.path() + "/" + record.completeBaseName() + ".sha256";
    ASSERT_TRUE(eventually([&] {
        const ReplicaSummary summary = replicator_->summary(state.record_path);
        return summary.records_total == 2 && summary.records_verified == 2;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(file_bytes(text_from_path(central / record.fileName().toStdString())), file_bytes(state.record_path));
    const QByteArray sums = file_bytes(text_from_path(central / (record.completeBaseName() + ".sha256").toStdString()));
    EXPECT_EQ(sums, file_bytes(list));
    const QList<QByteArray> lines = sums.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray& line : lines) {
        const QByteArray stored = line.mid(66);
        EXPECT_EQ(QCryptographicHash::hash(file_bytes(text_from_path(mirror / stored.toStdString())),
                                           QCryptographicHash::Sha256).toHex(),
                  line.left(64)) << stored.toStdString();
    }
}

TEST_F(FolderReplicaTest, AnotherFileUnderTheSameNameIsKeptAndTheCopyGoesBeside)
{
    put(source_, "a.txt", "the drive's");
    const fs::path mirror = mirror_folder();
    put(mirror, "a.txt", "another station's");
    ASSERT_TRUE(add_mirror());
    start_replicator();

    const CopyState state = offload();

    ASSERT_EQ(state.percent, 100);
    EXPECT_EQ(read(mirror / "a.txt"), "another station's");
    EXPECT_EQ(read(mirror / "a (2).txt"), "the drive's");
    const QString target = text_from_path(mirror);
    EXPECT_EQ(replicator_->key_of(state.record_path, target, "a.txt"), QByteArray("a (2).txt"));
}

TEST_F(FolderReplicaTest, MirrorMissingKeepsTheUnitFromGreenAndSaysWhy)
{
    put(source_, "a.txt", "a");
    // This folder is deliberately not created.
    ASSERT_TRUE(NoConvertDir::add_replica(text_from_path(root_ / "not-mounted")));
    start_replicator();
    auto downloader = start_offload();
    // The fault is raised on another thread, so it is polled for instead of read once.
    ASSERT_TRUE(eventually([&] {
        return downloader->get_state().replica.fault.code == ReplicaFault::Code::unreachable;
    }));
    EXPECT_LT(downloader->get_state().percent, 100);
    // With its replica out of reach the offload does not turn green, so it has to be stopped
    // first; otherwise wait_for_end() would run into its deadline and add a failure.
    downloader->stop();   // unplugged
    EXPECT_LT(wait_for_end(downloader).percent, 100);
}

// ---- how a failing replica is told -----------------------------------------

// A replica that fails as a whole at every try, with the faults given in
// turn.
class FailingStore : public RemoteStore {
public:
    FailingStore(std::vector<ReplicaFault> faults, std::shared_ptr<std::atomic<int>> tries)
        : faults_(std::move(faults)), tries_(std::move(tries))
    {
    }
    std::vector<StoreOutcome> replicate(const std::vector<ReplicaItem>&, const Progress&) override
    {
        const int tried = (*tries_)++;
        throw ReplicaError(faults_[std::size_t(tried) % faults_.size()]);
    }

private:
    std::vector<ReplicaFault> faults_;
    std::shared_ptr<std::atomic<int>> tries_;
};

struct ToldCase {
    const char* name;
    std::vector<ReplicaFault> faults;   // at each try in turn
    bool once;                          // told once for all tries, or at each change
};

void PrintTo(const ToldCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaultToldTest : public ReplicaOffloadTest, public ::testing::WithParamInterface<ToldCase> {};

TEST_P(FaultToldTest, AFaultIsToldOncePerKindNotPerRequest)
{
    put(source_, "a.mp4", "video");
    ASSERT_TRUE(NoConvertDir::add_replica("central:offloads/{station}"));
    Replicator::Options options = replicator_options();
    const auto tries = std::make_shared<std::atomic<int>>(0);
    options.make_store = [faults = GetParam().faults, tries](const QString&) {
        return std::make_unique<FailingStore>(faults, tries);
    };
    start_replicator(options);
    ::testing::internal::CaptureStdout();
    auto downloader = start_offload();
    const bool tried = eventually([&] { return *tries >= 6; });
    downloader->stop();
    wait_for_end(downloader);
    stop_replicator();
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(tried);
    int told = 0;
    for (const QString& line : QString::fromStdString(out).split('\n'))
        told += line.contains("; its files wait: ");
    if (GetParam().once)
        EXPECT_EQ(told, 1) << out;
    else
        EXPECT_GE(told, 5) << out;
}

ReplicaFault unreachable(const char* detail)
{
    return {ReplicaFault::Code::unreachable, detail};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultToldTest,
    ::testing::Values(
        ToldCase{"the_same_every_time", {unreachable("dial tcp 127.0.0.1:7480: connect: connection refused")}, true},
        ToldCase{"request_and_host_ids_differ",
                 {{ReplicaFault::Code::credentials,
                   "Failed to copy: AccessDenied: status code: 403, request id: tx0000a1-0063-1008-default, host id: "},
                  {ReplicaFault::Code::credentials,
                   "Failed to copy: AccessDenied: status code: 403, request id: tx0000b2-0064-1008-default, host id: x"}},
                 true},
        ToldCase{"upload_ids_and_parts_differ",
                 {unreachable("Put \"http://127.0.0.1:7480/b/big.mp4?partNumber=2&uploadId=2~aaa\": EOF"),
                  unreachable("Put \"http://127.0.0.1:7480/b/big.mp4?partNumber=5&uploadId=2~bbb\": EOF")},
                 true},
        ToldCase{"local_ports_differ",
                 {unreachable("read tcp 127.0.0.1:41234->127.0.0.1:7480: read: connection reset by peer"),
                  unreachable("read tcp 127.0.0.1:41876->127.0.0.1:7480: read: connection reset by peer")},
                 true},
        ToldCase{"the_fault_changes",
                 {unreachable("dial tcp 127.0.0.1:7480: connect: connection refused"),
                  {ReplicaFault::Code::quota, "QuotaExceeded: status code: 403, request id: tx0000c3, host id: "}},
                 false}),
    [](const ::testing::TestParamInfo<ToldCase>& info) { return info.param.name; });

// ---- when green comes -----------------------------------------------------------

class GreenTimingTest : public ReplicaOffloadTest {
protected:
    // Call it once per test: a promise hands out its future a single time, and a second
    // get_future() throws.
    void start_gated(ReplicaFault fault = {})
    {
        Replicator::Options options = replicator_options();
        std::shared_future<void> gate = gate_.get_future().share();
        // Gate and fault are captured by value because the factory is called after this function
        // has returned. The target passed in is ignored, so "central:" needs no rclone remote
        // behind it.
        options.make_store = [gate, fault](const QString&) {
            return std::make_unique<GateStore>(gate, fault);
        };
        start_replicator(options);
    }
    // Also once per test, as a second set_value() throws.
    void open_gate() { gate_.set_value(); }
    std::promise<void> gate_;
};

TEST_F(GreenTimingTest, GreenWaitsUntilTheReplicaIsVerified)
{
    put(source_, "a.mp4", "video");
    ASSERT_TRUE(NoConvertDir::add_replica("central:offloads/{station}"));
    start_gated();
    auto downloader = start_offload();
    // Waits until the replicator is at work on a target. Checked earlier, a percentage below 100
    // could merely mean that the local copy was still running.
    ASSERT_TRUE(eventually([&] { return !replicator_->live().target.isEmpty(); }));
    // False means that the offload had not ended within 50 ms, with the gate still closed.
    EXPECT_FALSE(downloader->wait_until_ended(std::chrono::milliseconds(50)));
    const CopyState waiting = downloader->get_state();
    EXPECT_LT(waiting.percent, 100);
    EXPECT_EQ(waiting.replica.phase, CopyState::Replica::Phase::waiting);
    open_gate();
    const CopyState state = wait_for_end(downloader);
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::verified);
}

TEST_F(GreenTimingTest, GreenAfterTheLocalCopyComesAtOnceAndTheReplicaFollows)
{
    put(source_, "a.mp4", "video");
    ASSERT_TRUE(NoConvertDir::add_replica("central:offloads/{station}"));
    ASSERT_TRUE(NoConvertDir::set_green_after_local(true));
    start_gated();
    // The gate is still closed here, so offload() can return at 100 percent only if green did not
    // wait for the replica.
    const CopyState state = offload();
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(state.replica.phase, CopyState::Replica::Phase::background);
    // Not a race: the store cannot report anything before open_gate() below.
    EXPECT_FALSE(replicator_->summary(state.record_path).all_verified());
    open_gate();
    EXPECT_TRUE(eventually_verified(state.record_path));
}

// The background replication leaves the disks to the local copy: the files
// queued batch by batch wait until the unit is green.
TEST_F(GreenTimingTest, GreenAfterTheLocalCopyStartsNoReplicaBatchBeforeGreen)
{
    for (int i = 0; i < 4; ++i)
        put(source_, "clip" + std::to_string(i) + ".mp4", "video " + std::to_string(i));
    ASSERT_TRUE(NoConvertDir::add_replica("central:offloads/{station}"));
    ASSERT_TRUE(NoConvertDir::set_green_after_local(true));
    auto batches = std::make_shared<std::atomic<int>>(0);
    Replicator::Options replica_options = replicator_options();
    replica_options.make_store = [batches](const QString&) {
        ++*batches;
        std::promise<void> open;
        open.set_value();
        return std::make_unique<GateStore>(open.get_future().share(), ReplicaFault{});
    };
    start_replicator(replica_options);
    CopyOptions options;
    options.copier.batch_files = 1;   // each file handed over on its own
    int placed = 0;
    bool held_throughout = true;
    bool batch_during_copy = false;
    options.copier.file_placed = [&](const CopiedFile&) {
        held_throughout = held_throughout && replicator_->held();
        // From the second file on, earlier ones are in the queue: a
        // replicator that did not wait would take them up now.
        if (++placed == 4)
            batch_during_copy = comes_within([&] { return *batches > 0; }, std::chrono::milliseconds(300));
    };

    const CopyState state = offload(options);

    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(placed, 4);
    EXPECT_TRUE(held_throughout);
    EXPECT_FALSE(batch_during_copy);
    EXPECT_FALSE(replicator_->held());
    EXPECT_TRUE(eventually_verified(state.record_path));
}

TEST_F(GreenTimingTest, UnitUnpluggedBeforeItsReplicaIsFinishedFromNoConvertLater)
{
    put(source_, "a.mp4", "video");
    ASSERT_TRUE(NoConvertDir::add_replica("central:offloads/{station}"));
    // The store first holds the batch, then fails it as a whole with this fault once the gate
    // opens.
    start_gated({ReplicaFault::Code::credentials, "refused"});
    auto downloader = start_offload();
    ASSERT_TRUE(eventually([&] { return !replicator_->live().target.isEmpty(); }));
    open_gate();
    // Stopping only after the fault has arrived makes sure that the first attempt really failed
    // and left the file waiting in the queue.
    ASSERT_TRUE(eventually([&] {
        return downloader->get_state().replica.fault.code == ReplicaFault::Code::credentials;
    }));
    downloader->stop();
    const CopyState state = wait_for_end(downloader);
    EXPECT_LT(state.percent, 100);
    // The program ends and starts again with a replica that answers.
    stop_replicator();
    // The new replicator opens the same queue file, and no offload runs again: what gets verified
    // below comes from the entries left by the first run.
    Replicator::Options options = replicator_options();
    // The fixture's promise is already used up, so this run has its own, fulfilled in advance so
    // that the store does not block.
    std::promise<void> open;
    open.set_value();
    options.make_store = [gate = open.get_future().share()](const QString&) {
        return std::make_unique<GateStore>(gate, ReplicaFault{});
    };
    start_replicator(options);
    EXPECT_TRUE(eventually_verified(state.record_path));
}
