// One rclone run is never waited for without end: one that is asked to
// stop ends, whether or not rclone heeds SIGTERM; one that cannot even be
// started (its program held on a disk that stopped answering) is given up;
// one whose figures stop changing is stopped as a remote that does not
// answer; and one whose remote never answers fails after the idle limit. A
// stand-in rclone, a shell script named by VELM_RCLONE, plays the first
// three; the real rclone, against a socket nobody answers on, the last.
#include "copy/fault_file_system.h"
#include "replica/rclone_process.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>
#include <vector>

namespace {

// A script at `path` that writes its pid to `pid_file`, answers SIGTERM
// with the shell trap `on_term` and otherwise waits.
bool write_stand_in(const QString& path, const QString& pid_file, const char* on_term)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray("#!/bin/sh\ntrap ") + on_term + " TERM\necho $$ > '" + pid_file.toUtf8()
               + "'\nwhile :; do sleep 0.02; done\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// VELM_RCLONE names `program` while the object lives.
class ChosenRclone {
public:
    explicit ChosenRclone(const QString& program) : previous_(qgetenv("VELM_RCLONE"))
    {
        qputenv("VELM_RCLONE", program.toUtf8());
    }
    ~ChosenRclone()
    {
        if (previous_.isEmpty())
            qunsetenv("VELM_RCLONE");
        else
            qputenv("VELM_RCLONE", previous_);
    }

private:
    QByteArray previous_;
};

// One run on a thread of its own, so that the test bounds its wait rather
// than ctest: result() stops a run that still waits (whatever the watch's
// own `stopped` says) and then waits it out, so the test ends either way.
class BackgroundRun {
public:
    BackgroundRun(const QStringList& args, RcloneProcess::Watch watch)
    {
        watch.stopped = [this, asked = watch.stopped] { return given_up_ || (asked && asked()); };
        run_ = std::async(std::launch::async, [args, watch] { return RcloneProcess::run(args, {}, watch); });
    }
    bool ended_within(std::chrono::milliseconds longest) const
    {
        return run_.wait_for(longest) == std::future_status::ready;
    }
    RcloneProcess::Result result()
    {
        given_up_ = true;
        return run_.get();
    }

private:
    std::atomic<bool> given_up_{false};   // before run_: the thread reads it until run_ is gone
    std::future<RcloneProcess::Result> run_;
};

struct StopCase {
    const char* name;
    const char* on_term;   // the stand-in's answer to SIGTERM
    bool killed;           // whether the run must end it with SIGKILL
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    *out << c.name;
}

class RcloneStopTest : public ::testing::TestWithParam<StopCase> {
protected:
    QString pid_file() const { return folder_.filePath("pid"); }
    // The stand-in's pid once it has written it; 0 before.
    pid_t stand_in() const
    {
        QFile file(pid_file());
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
    }

    QTemporaryDir folder_;
};

TEST_P(RcloneStopTest, AStoppedRunEndsAndSaysWhenItHadToKill)
{
    ASSERT_TRUE(write_stand_in(folder_.filePath("rclone"), pid_file(), GetParam().on_term));
    const ChosenRclone chosen(folder_.filePath("rclone"));
    std::atomic<bool> stop{false};
    RcloneProcess::Watch watch = RcloneProcess::Watch::of(Timing{});
    watch.stopped = [&] { return stop.load(); };
    watch.stop_grace = std::chrono::milliseconds(50);
    ::testing::internal::CaptureStdout();
    BackgroundRun run({"copy", "a", "b"}, watch);
    while (stand_in() == 0 && !run.ended_within(std::chrono::milliseconds(5))) {
    }
    stop = true;
    const bool ended = run.ended_within(std::chrono::seconds(20));
    // Stopping again cannot end a run whose kill is missing: the test kills.
    if (!ended && stand_in() > 0)
        ::kill(stand_in(), SIGKILL);
    const RcloneProcess::Result result = run.result();
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(ended) << "the run did not end once stopped";
    EXPECT_NE(result.exit_code, 0);
    if (GetParam().killed)
        EXPECT_THAT(out, ::testing::HasSubstr("rclone did not end within 50 ms of being stopped: killed"));
    else
        EXPECT_THAT(out, ::testing::Not(::testing::HasSubstr("killed")));
}

INSTANTIATE_TEST_SUITE_P(Engines, RcloneStopTest,
                         ::testing::Values(StopCase{"heeds_sigterm", "'exit 143'", false},
                                           StopCase{"ignores_sigterm", "''", true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// A stand-in that prints a stats line each 20 ms: `figures` (shell text,
// $i counts the lines) for `lines` lines, or for ever with 0; it ends with
// SIGTERM.
bool write_stats_stand_in(const QString& path, const char* figures, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray("#!/bin/sh\ntrap 'exit 143' TERM\ni=0\nwhile [ ") + QByteArray::number(lines)
               + " -eq 0 ] || [ $i -lt " + QByteArray::number(lines) + " ]; do\n  i=$((i+1))\n"
               + "  echo \"{\\\"level\\\":\\\"notice\\\",\\\"msg\\\":\\\"\\\",\\\"stats\\\":{" + figures
               + "}}\" >&2\n  sleep 0.02\ndone\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct SilenceCase {
    const char* name;
    const char* figures;
    int lines;     // 0: for ever
    bool silent;   // whether the run must be stopped as not answering
};

void PrintTo(const SilenceCase& c, std::ostream* out)
{
    *out << c.name;
}

class RcloneSilenceTest : public ::testing::TestWithParam<SilenceCase> {
protected:
    QTemporaryDir folder_;
};

TEST_P(RcloneSilenceTest, ARunWhoseFiguresStopChangingIsStoppedAsNotAnswering)
{
    ASSERT_TRUE(write_stats_stand_in(folder_.filePath("rclone"), GetParam().figures, GetParam().lines));
    const ChosenRclone chosen(folder_.filePath("rclone"));
    RcloneProcess::Watch watch = RcloneProcess::Watch::of(Timing{});
    watch.silence_limit = std::chrono::milliseconds(1000);
    BackgroundRun run({"copy", "a", "b"}, watch);
    const bool ended = run.ended_within(std::chrono::seconds(30));
    const RcloneProcess::Result result = run.result();

    ASSERT_TRUE(ended) << "the run went on without progress";
    EXPECT_EQ(result.silent, GetParam().silent);
    const std::optional<ReplicaFault> fault = RcloneProcess::fault_of(result);
    if (GetParam().silent) {
        EXPECT_NE(result.exit_code, 0);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->code, ReplicaFault::Code::unreachable);
        EXPECT_EQ(fault->detail.toStdString(), "rclone made no progress for 1 s (the remote does not answer): stopped");
    } else {
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_FALSE(fault.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Figures, RcloneSilenceTest,
    ::testing::Values(
        SilenceCase{"bytes_stand_still", "\\\"bytes\\\":7,\\\"elapsedTime\\\":$i", 0, true},
        SilenceCase{"only_the_clock_and_speed_change",
                    "\\\"bytes\\\":7,\\\"speed\\\":$i,\\\"eta\\\":$i,\\\"elapsedTime\\\":$i", 0, true},
        // Longer than the limit in all, each line a step further.
        SilenceCase{"bytes_move", "\\\"bytes\\\":$i,\\\"elapsedTime\\\":$i", 70, false},
        SilenceCase{"files_are_checked", "\\\"bytes\\\":0,\\\"checks\\\":$i", 70, false}),
    [](const ::testing::TestParamInfo<SilenceCase>& info) { return info.param.name; });

// rclone's program on the fault file system, whose reads are held: the
// system cannot load it, and the process never starts.
class RcloneStartTest : public FaultFileSystem {};

TEST_F(RcloneStartTest, OneThatCannotStartIsGivenUpAsAFailureToTryAgain)
{
    const QString stand_in = text_from_path(backing_ / "rclone");
    ASSERT_TRUE(write_stand_in(stand_in, text_from_path(root_ / "pid"), "''"));
    const ChosenRclone chosen(text_from_path(mount_point_ / "rclone"));
    set_rule("read HANG rclone");
    RcloneProcess::Watch watch = RcloneProcess::Watch::of(Timing{});
    watch.start_limit = std::chrono::milliseconds(100);
    ::testing::internal::CaptureStdout();
    BackgroundRun run({"lsjson", "a:"}, watch);
    const bool ended = run.ended_within(std::chrono::seconds(20));
    set_rule("");   // a start still held lets go
    const RcloneProcess::Result result = run.result();
    const std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(ended) << "the run waited for a start that never came";
    EXPECT_FALSE(result.started);
    EXPECT_FALSE(fs::exists(root_ / "pid")) << "the stand-in ran after all";
    EXPECT_THAT(out, ::testing::HasSubstr("did not start within"));
    const std::optional<ReplicaFault> fault = RcloneProcess::fault_of(result);
    ASSERT_TRUE(fault.has_value());
    // Not "rclone is missing": the next try may well start it.
    EXPECT_EQ(fault->code, ReplicaFault::Code::other);
    EXPECT_THAT(fault->detail.toStdString(), ::testing::HasSubstr("did not start within"));
}

// An S3 remote named in rclone's environment whose endpoint takes
// connections and never answers (a listening socket nobody accepts on).
class SilentRemote {
public:
    SilentRemote()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(socket_, 16) != 0
            || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        const QByteArray endpoint = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));
        for (const auto& [name, value] : std::vector<std::pair<const char*, QByteArray>>{
                 {"RCLONE_CONFIG_SILENT_TYPE", "s3"},
                 {"RCLONE_CONFIG_SILENT_PROVIDER", "Other"},
                 {"RCLONE_CONFIG_SILENT_ENDPOINT", endpoint},
                 {"RCLONE_CONFIG_SILENT_ACCESS_KEY_ID", "silent"},
                 {"RCLONE_CONFIG_SILENT_SECRET_ACCESS_KEY", "silent"}})
            qputenv(name, value);
        // rclone 1.60's S3 backend fails at once with it set.
        ca_bundle_ = qgetenv("AWS_CA_BUNDLE");
        qunsetenv("AWS_CA_BUNDLE");
        ready_ = true;
    }
    ~SilentRemote()
    {
        for (const char* name : {"RCLONE_CONFIG_SILENT_TYPE", "RCLONE_CONFIG_SILENT_PROVIDER",
                                 "RCLONE_CONFIG_SILENT_ENDPOINT", "RCLONE_CONFIG_SILENT_ACCESS_KEY_ID",
                                 "RCLONE_CONFIG_SILENT_SECRET_ACCESS_KEY"})
            qunsetenv(name);
        if (!ca_bundle_.isEmpty())
            qputenv("AWS_CA_BUNDLE", ca_bundle_);
        if (socket_ >= 0)
            ::close(socket_);
    }
    bool ready() const { return ready_; }

private:
    int socket_ = -1;
    bool ready_ = false;
    QByteArray ca_bundle_;
};

// A request that never gets an answer fails after the watch's idle limit
// and is named as a replica that does not answer, not waited on for ever.
TEST(RcloneIdleTest, ARemoteThatNeverAnswersIsNamedAfterTheIdleLimit)
{
    if (QStandardPaths::findExecutable("rclone").isEmpty())
        GTEST_SKIP() << "rclone is not installed (tools/install-deps.sh installs it)";
    const SilentRemote remote;
    ASSERT_TRUE(remote.ready());
    RcloneProcess::Watch watch = RcloneProcess::Watch::of(Timing{});
    watch.idle_limit = std::chrono::seconds(1);
    BackgroundRun run({"lsjson", "silent:bucket"}, watch);
    // rclone's own five minutes would end it too, long after this.
    const bool ended = run.ended_within(std::chrono::seconds(60));
    const RcloneProcess::Result result = run.result();

    ASSERT_TRUE(ended) << "the run still waited for the silent remote";
    EXPECT_NE(result.exit_code, 0);
    const std::optional<ReplicaFault> fault = RcloneProcess::fault_of(result);
    ASSERT_TRUE(fault.has_value()) << result.errors.join('\n').toStdString();
    EXPECT_EQ(fault->code, ReplicaFault::Code::unreachable) << fault->detail.toStdString();
}

}  // namespace
