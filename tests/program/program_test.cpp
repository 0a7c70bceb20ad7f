// The built program, started as a user would (offscreen), on a simulated unit
// whose drive is a real folder: its options, its single instance and its
// ways out.
#include "support/eventually.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace {

const QString PROGRAM = QStringLiteral(VELM_PROGRAM);
const int SOURCE_FILES = 12000;
const QString QUIT_NOTICE = QStringLiteral("Quitting: the copy stops after the file in hand.");

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A drive with many small files, so a copy is still running when it is asked
// to end; made once for the whole suite.
class SourceDrive {
public:
    static const SourceDrive& get()
    {
        static const SourceDrive drive;
        return drive;
    }
    QString path() const { return dir_.path(); }

private:
    SourceDrive()
    {
        for (int i = 0; i < SOURCE_FILES; ++i) {
            QFile file(dir_.filePath(QStringLiteral("rec_%1.wav").arg(i)));
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray::number(i));
        }
    }
    QTemporaryDir dir_;
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(QDir().mkpath(runtime()));
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                             | QFileDevice::ExeOwner);
    }

    void TearDown() override
    {
        for (auto& process : started_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();   // only a failed test leaves one behind
                process->waitForFinished();
            }
        }
    }

    QString runtime() const { return work_.filePath(QStringLiteral("runtime")); }
    QString no_convert() const { return work_.filePath(QStringLiteral("dest/NoConvert")); }

    QProcess& start(const QStringList& arguments, const QString& drive = QString())
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.remove(QStringLiteral("VELM_TARROW_SIMULATED_DRIVE"));
        // A program built for a sanitizer gets the same allowance for Qt's
        // own libraries as the window tests.
        env.insert(QStringLiteral("TSAN_OPTIONS"),
                   env.value(QStringLiteral("TSAN_OPTIONS"))
                       + QStringLiteral(" suppressions=" VELM_TSAN_SUPPRESSIONS));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   env.value(QStringLiteral("LSAN_OPTIONS"))
                       + QStringLiteral(" suppressions=" VELM_LSAN_SUPPRESSIONS));
        if (!drive.isEmpty())
            env.insert(QStringLiteral("VELM_TARROW_SIMULATED_DRIVE"), drive);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(work_.path());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted());
        started_.push_back(std::move(process));
        return *started_.back();
    }

    // Runs a short command to its end: its exit code and output.
    std::pair<int, QString> run(const QStringList& arguments)
    {
        QProcess& process = start(arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAll())};
    }

    bool has_ended(QProcess& process)
    {
        return process.state() == QProcess::NotRunning || process.waitForFinished(60000);
    }

    // Started programs answer knocks once they listen: wait for the socket.
    bool listens() const
    {
        return eventually([this] {
            return !QDir(runtime()).entryList({QStringLiteral("velm-tarrow-*.socket")}, QDir::System).isEmpty();
        });
    }

    int copied() const { return QDir(no_convert()).entryList(QDir::Files | QDir::Hidden).size(); }

    QTemporaryDir work_;
    std::vector<std::unique_ptr<QProcess>> started_;
};

TEST_F(ProgramTest, SetNoConvertStoresAFolderNamedNoConvertOnly)
{
    const auto [refused, refusal] = run({"--set-no-convert", work_.filePath("dest/Other")});
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(refusal.contains("must be exactly NoConvert")) << refusal.toStdString();
    EXPECT_FALSE(QFile::exists(work_.filePath("conf.xml")));

    const auto [stored, line] = run({"--set-no-convert", no_convert()});
    EXPECT_EQ(stored, 0) << line.toStdString();
    EXPECT_TRUE(QDir(no_convert()).exists());
    EXPECT_EQ(read_file(work_.filePath("conf.xml")),
              "<data><path>" + no_convert().toUtf8() + "</path></data>");
}

TEST_F(ProgramTest, QuitWithNoProgramRunningFailsWithALine)
{
    const auto [status, output] = run({"--quit"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(output.contains("No Velm Tarrow runs")) << output.toStdString();
}

TEST_F(ProgramTest, ASecondStartRaisesTheFirstAndTheLockEndsWithTheProgram)
{
    QTemporaryDir empty_drive;
    QProcess& first = start({}, empty_drive.path());
    ASSERT_TRUE(listens());

    const auto [second, said] = run({});
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(said.contains("already runs")) << said.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    EXPECT_EQ(run({"--quit"}).first, 0);
    ASSERT_TRUE(has_ended(first));
    EXPECT_EQ(first.exitCode(), 0);

    // The lock went with the program: a new start is the running one.
    QProcess& next = start({}, empty_drive.path());
    ASSERT_TRUE(listens());
    EXPECT_EQ(run({"--quit"}).first, 0);
    ASSERT_TRUE(has_ended(next));
}

struct WayOut {
    std::string name;
    int signal;   // 0: `velm-tarrow --quit`
};

std::ostream& operator<<(std::ostream& out, const WayOut& way) { return out << way.name; }

class EndingACopy : public ProgramTest, public ::testing::WithParamInterface<WayOut> {};

// Every way out runs the exit of the tray's "Выйти": the copy stops after
// the file in hand, the workers end, and the status is 0.
TEST_P(EndingACopy, StopsAfterTheFileInHandAndExitsWithZero)
{
    const SourceDrive& drive = SourceDrive::get();
    ASSERT_EQ(run({"--set-no-convert", no_convert()}).first, 0);
    QProcess& program = start({}, drive.path());
    ASSERT_TRUE(listens());
    ASSERT_TRUE(eventually([&] { return copied() > 0; }));

    if (GetParam().signal == 0)
        EXPECT_EQ(run({"--quit"}).first, 0);
    else
        ::kill(pid_t(program.processId()), GetParam().signal);
    ASSERT_TRUE(has_ended(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    const QString output = QString::fromLocal8Bit(program.readAll());
    EXPECT_EQ(output.count(QUIT_NOTICE), 1) << output.toStdString();
    const QStringList copies = QDir(no_convert()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_LT(copies.size(), SOURCE_FILES) << "the copy went on to the end";
    for (const QString& name : copies)   // whole files only, no temporaries
        ASSERT_EQ(read_file(no_convert() + '/' + name), read_file(drive.path() + '/' + name)) << name.toStdString();
}

std::string way_name(const ::testing::TestParamInfo<WayOut>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(WaysOut, EndingACopy,
                         ::testing::Values(WayOut{"quit_option", 0}, WayOut{"sigterm", SIGTERM},
                                           WayOut{"sigint", SIGINT}, WayOut{"sighup", SIGHUP}),
                         way_name);

}  // namespace
