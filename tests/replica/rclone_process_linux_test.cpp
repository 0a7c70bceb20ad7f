// One rclone run is never waited for without end: one that is asked to
// stop ends, whether or not rclone heeds SIGTERM, and one that cannot even
// be started (its program held on a disk that stopped answering) is given
// up. A stand-in rclone, a shell script named by VELM_RCLONE, plays them.
#include "copy/fault_file_system.h"
#include "replica/rclone_process.h"

#include <gmock/gmock.h>

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>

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
    RcloneProcess::Watch watch;
    watch.stopped = [&] { return stop.load(); };
    watch.stop_grace = std::chrono::milliseconds(50);
    ::testing::internal::CaptureStdout();
    std::future<RcloneProcess::Result> run =
        std::async(std::launch::async, [&] { return RcloneProcess::run({"copy", "a", "b"}, {}, watch); });
    while (stand_in() == 0 && run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    stop = true;
    // Bounded here, not by ctest: a run that never ends is ended by the
    // test, so the failure says so at once.
    const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended && stand_in() > 0)
        ::kill(stand_in(), SIGKILL);
    const RcloneProcess::Result result = run.get();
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

// rclone's program on the fault file system, whose reads are held: the
// system cannot load it, and the process never starts.
class RcloneStartTest : public FaultFileSystem {};

TEST_F(RcloneStartTest, OneThatCannotStartIsGivenUpAsAFailureToTryAgain)
{
    const QString stand_in = text_from_path(backing_ / "rclone");
    ASSERT_TRUE(write_stand_in(stand_in, text_from_path(root_ / "pid"), "''"));
    const ChosenRclone chosen(text_from_path(mount_point_ / "rclone"));
    set_rule("read HANG rclone");
    std::atomic<bool> give_up{false};
    RcloneProcess::Watch watch;
    watch.start_limit = std::chrono::milliseconds(100);
    watch.stopped = [&] { return give_up.load(); };
    ::testing::internal::CaptureStdout();
    std::future<RcloneProcess::Result> run =
        std::async(std::launch::async, [&] { return RcloneProcess::run({"lsjson", "a:"}, {}, watch); });
    const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A run that still waits is stopped and let go, so the test ends either way.
    give_up = true;
    set_rule("");
    const RcloneProcess::Result result = run.get();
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

}  // namespace
