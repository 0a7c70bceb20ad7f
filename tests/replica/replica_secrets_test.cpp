// Remotes given with credentials: read as rclone reads connection
// strings, refused, never written again into conf.xml and never printed;
// every line names a remote by its name and path only.
#include "replica/replica_offload.h"

#include "no_convert_dir.h"
#include "replica/connection_string.h"
#include "replica/replica_target.h"
#include "support/eventually.h"

#include <QFile>

#include <atomic>
#include <fstream>

namespace {

struct RemoteCase {
    const char* label;
    QString remote;
    QStringList secret_keys;
    QString shown;
    QString kept;   // in conf.xml, once written again
    QStringList secrets;   // the values that must never be printed or kept
};

const std::vector<RemoteCase>& remote_cases()
{
    static const std::vector<RemoteCase> cases = {
        {"plain remote", "central:offloads/{station}", {}, "central:offloads/{station}",
         "central:offloads/{station}", {}},
        {"options without a credential, a quoted endpoint with colons",
         R"(s3c,provider=Ceph,endpoint="http://rgw:7480":bucket/x)", {}, "s3c:bucket/x",
         R"(s3c,provider=Ceph,endpoint="http://rgw:7480":bucket/x)", {}},
        {"a flag without a value", "s3c,env_auth:bucket", {}, "s3c:bucket", "s3c,env_auth:bucket", {}},
        {"S3 keys", "s3c,provider=Ceph,access_key_id=AKIA7731,secret_access_key=SeCrEt/ab+9:bucket",
         {"access_key_id", "secret_access_key"}, "s3c:bucket",
         "s3c,provider=Ceph,access_key_id=,secret_access_key=:bucket", {"AKIA7731", "SeCrEt/ab+9"}},
        {"double-quoted, its quote doubled", R"(s3c,secret_access_key="a,b:c""dQ77":bucket)",
         {"secret_access_key"}, "s3c:bucket", "s3c,secret_access_key=:bucket", {R"(a,b:c"dQ77)", "dQ77"}},
        {"single-quoted password", "sftp1,user=bob,pass='p:w,d9911':dir", {"pass"}, "sftp1:dir",
         "sftp1,user=bob,pass=:dir", {"p:w,d9911"}},
        {"spelled with capitals and dashes", "s3c,Secret-Access-Key=Q1W2E3R4:bucket", {"secret_access_key"},
         "s3c:bucket", "s3c,Secret-Access-Key=:bucket", {"Q1W2E3R4"}},
        {"nested in crypt's remote", R"(vault,remote="s3c,session_token=TOKEN987:bucket/enc":)",
         {"session_token"}, "vault:", R"(vault,remote="s3c,session_token=:bucket/enc":)", {"TOKEN987"}},
        {"nested in union's upstreams", R"(all,upstreams="a:x b,client_secret=CS123456:y":)",
         {"client_secret"}, "all:", R"(all,upstreams="a:x b,client_secret=:y":)", {"CS123456"}},
        {"Azure account key, the account name kept", "az,account=acme,key=KEYVALUE1:container", {"key"},
         "az:container", "az,account=acme,key=:container", {"KEYVALUE1"}},
        {"SAS URL", R"(az,sas_url="https://x.example/?sv=1&sig=ABCD4321":c)", {"sas_url"}, "az:c",
         "az,sas_url=:c", {"sig=ABCD4321"}},
        {"OAuth token and client secret", R"(gd,client_secret=GDS3CR3T,token="{""access_token"":""AT55""}":f)",
         {"client_secret", "token"}, "gd:f", "gd,client_secret=,token=:f", {"GDS3CR3T", "AT55"}},
    };
    return cases;
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void expect_no_secret(const std::string& text, const RemoteCase& remote)
{
    for (const QString& secret : remote.secrets)
        EXPECT_EQ(text.find(secret.toStdString()), std::string::npos)
            << remote.label << ": " << secret.toStdString() << " in:\n" << text;
}

// A replica that says it failed in the engine's words, naming the remote
// with its options as rclone does, or stores every file.
class WordyStore : public RemoteStore {
public:
    WordyStore(QString target, bool fail) : target_(std::move(target)), fail_(fail) {}
    std::vector<StoreOutcome> replicate(const std::vector<ReplicaItem>& items, const Progress&) override
    {
        if (fail_)
            throw ReplicaError({ReplicaFault::Code::unreachable,
                                "Failed to create file system for \"" + target_ + "/x\": no answer"});
        std::vector<StoreOutcome> outcomes;
        for (const ReplicaItem& item : items)
            outcomes.push_back(StoreOutcome{item.id, true, item.stored, {}});
        return outcomes;
    }

private:
    QString target_;
    bool fail_;
};

}  // namespace

TEST(ConnectionString, CredentialsFoundNamesShownAndWhatIsKept)
{
    for (const RemoteCase& remote : remote_cases()) {
        SCOPED_TRACE(remote.label);
        EXPECT_EQ(replica_target::kind_of(remote.remote), replica_target::Kind::rclone);
        EXPECT_EQ(connection_string::secret_keys(remote.remote), remote.secret_keys);
        EXPECT_EQ(replica_target::shown(remote.remote), remote.shown);
        const QString kept = replica_target::without_secrets(remote.remote);
        EXPECT_EQ(kept, remote.kept);
        // What is kept is still refused for what it named, and holds no secret.
        EXPECT_EQ(connection_string::secret_keys(kept), remote.secret_keys);
        expect_no_secret(kept.toStdString(), remote);
        const QString words = "Failed for \"" + remote.remote + "/sub\" and " + remote.remote.section(',', 0, 0);
        expect_no_secret(replica_target::without_options(words, remote.remote).toStdString(), remote);
    }
}

TEST(ConnectionString, WhatCannotBeReadShowsItsNameOnly)
{
    const QString open_quote = R"(s3c,secret_access_key="OPEN1234:bucket)";
    EXPECT_EQ(connection_string::secret_keys(open_quote), QStringList({"secret_access_key"}));
    EXPECT_EQ(replica_target::shown(open_quote), QStringLiteral("s3c,…"));
    EXPECT_FALSE(replica_target::shown(":s3,secret_access_key=ZZZZ9999:bucket").contains("ZZZZ9999"));
    EXPECT_EQ(replica_target::kind_of(R"(s3c,root="/a/b:c":bucket)"), replica_target::Kind::rclone);
}

class ReplicaSecretsTest : public ReplicaOffloadTest {
protected:
    // conf.xml as an older program wrote it, the replica as given.
    void write_conf_with(const QString& replica) const
    {
        std::ofstream(root_ / "conf.xml", std::ios::trunc)
            << "<data><path>" << destination_.string() << "</path><replica>"
            << replica.toHtmlEscaped().toStdString() << "</replica></data>";
    }
};

TEST_F(ReplicaSecretsTest, AddingARemoteWithACredentialIsRefusedAndNamesRclonesConfig)
{
    for (const RemoteCase& remote : remote_cases()) {
        SCOPED_TRACE(remote.label);
        ::testing::internal::CaptureStdout();
        const bool stored = NoConvertDir::add_replica(remote.remote);
        const std::string out = ::testing::internal::GetCapturedStdout();
        expect_no_secret(out, remote);
        expect_no_secret(file_bytes("conf.xml").toStdString(), remote);
        if (remote.secret_keys.isEmpty()) {
            EXPECT_TRUE(stored) << out;
            ::testing::internal::CaptureStdout();
            EXPECT_TRUE(NoConvertDir::remove_replica(remote.shown));   // as it is listed
            ::testing::internal::GetCapturedStdout();
            continue;
        }
        EXPECT_FALSE(stored);
        EXPECT_NE(out.find("is refused"), std::string::npos) << out;
        EXPECT_NE(out.find("rclone config"), std::string::npos) << out;
        EXPECT_NE(out.find(remote.secret_keys.first().toStdString()), std::string::npos) << out;
        EXPECT_TRUE(NoConvertDir::get_replication().replicas.isEmpty());
    }
}

// An older conf.xml that holds one: a setting saved keeps the remote
// listed without its credential, and each insertion is refused, never green.
TEST_F(ReplicaSecretsTest, AnOlderConfWithACredentialLosesItAndNoInsertionTurnsGreen)
{
    put(source_, "a.txt", "a");
    const RemoteCase& remote = remote_cases()[3];
    write_conf_with(remote.remote);
    ASSERT_EQ(NoConvertDir::get_replication().replicas, QStringList({remote.remote}));
    ASSERT_TRUE(NoConvertDir::set_release_drive(false));
    expect_no_secret(file_bytes("conf.xml").toStdString(), remote);
    EXPECT_EQ(NoConvertDir::get_replication().replicas, QStringList({remote.kept}));

    write_conf_with(remote.remote);   // as found, the secret still in it
    start_replicator();
    ::testing::internal::CaptureStdout();
    auto downloader = start_offload();
    const bool held = eventually([&] { return downloader->get_state().replica.awaited; });
    const CopyState state = downloader->get_state();
    downloader->stop();
    const CopyState ended = wait_for_end(downloader);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(held) << out;
    EXPECT_EQ(state.replica.fault.code, ReplicaFault::Code::secret_in_settings);
    EXPECT_EQ(state.replica.target, remote.shown);
    EXPECT_LT(state.percent, 100);
    EXPECT_LT(ended.percent, 100);
    EXPECT_NE(out.find("The replica s3c:bucket is refused"), std::string::npos) << out;
    expect_no_secret(out, remote);
    expect_no_secret(state.replica.fault.detail.toStdString(), remote);
}

// Files queued for such a remote before it was refused wait; the engine
// never gets it, and its lines name it without the credential.
TEST_F(ReplicaSecretsTest, FilesQueuedForARemoteWithACredentialWaitAndItIsNeverUsed)
{
    const RemoteCase& remote = remote_cases()[3];
    put(destination_, "a.txt", "a");
    open_sqlite_replica_queue(queue_file())
        ->add({ReplicaItem{0, "ins", remote.remote, text_from_path(destination_), "a.txt", "", 1}});
    std::atomic<int> stores{0};
    Replicator::Options options = replicator_options();
    options.make_store = [&](const QString& target) {
        ++stores;
        return std::make_unique<WordyStore>(target, false);
    };
    ::testing::internal::CaptureStdout();
    start_replicator(options);
    const bool told = eventually([&] {
        return replicator_->summary("ins").fault.code == ReplicaFault::Code::secret_in_settings;
    });
    stop_replicator();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(told) << out;
    EXPECT_EQ(stores, 0);
    EXPECT_NE(out.find("Replica s3c:bucket is refused"), std::string::npos) << out;
    expect_no_secret(out, remote);
}

TEST_F(ReplicaSecretsTest, EveryReplicaLineShowsTheRemoteByItsNameOnly)
{
    put(source_, "a.txt", "a");
    const QString with_options = R"(s3c,provider=Ceph,endpoint="http://rgw:7480":bucket)";
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing" : "storing");
        write_conf_with(with_options);
        Replicator::Options options = replicator_options();
        options.make_store = [fail](const QString& target) { return std::make_unique<WordyStore>(target, fail); };
        ::testing::internal::CaptureStdout();
        start_replicator(options);
        auto downloader = start_offload();
        const bool seen = eventually([&] {
            const CopyState state = downloader->get_state();
            return fail ? state.replica.fault.any() : state.percent == 100;
        });
        const CopyState state = downloader->get_state();
        downloader->stop();
        wait_for_end(downloader);
        stop_replicator();
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(seen) << out;
        EXPECT_NE(out.find("Replica s3c:bucket"), std::string::npos) << out;
        for (const std::string option : {"provider", "endpoint", "rgw:7480"}) {
            EXPECT_EQ(out.find(option), std::string::npos) << option << " in:\n" << out;
            EXPECT_EQ(state.replica.fault.detail.toStdString().find(option), std::string::npos);
        }
    }
}
