// The built program, started as a user would (offscreen), and the simulator
// running the program's station and window on a simulated unit whose drive
// is a real folder: options, single instance and ways out.
#include "support/eventually.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <ostream>

namespace {

const QString PROGRAM = QStringLiteral(VELM_PROGRAM);
const QString SIMULATOR = QStringLiteral(VELM_SIMULATOR);
const int SOURCE_FILES = 12000;
const QString QUIT_NOTICE = QStringLiteral("Quitting: the copy stops now; the file in hand is not kept.");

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
        ASSERT_TRUE(QDir().mkpath(work_.filePath(QStringLiteral("dest"))));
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

    QProcess& start(const QStringList& arguments, const QString& program = PROGRAM,
                    const QProcessEnvironment& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        // A program built for a sanitizer gets the same allowance for Qt's
        // own libraries as the window tests.
        env.insert(QStringLiteral("TSAN_OPTIONS"),
                   env.value(QStringLiteral("TSAN_OPTIONS"))
                       + QStringLiteral(" suppressions=" VELM_TSAN_SUPPRESSIONS));
        env.insert(QStringLiteral("LSAN_OPTIONS"),
                   env.value(QStringLiteral("LSAN_OPTIONS"))
                       + QStringLiteral(" suppressions=" VELM_LSAN_SUPPRESSIONS));
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(work_.path());
        process->setProcessChannelMode(separate_channels_ ? QProcess::SeparateChannels
                                                          : QProcess::MergedChannels);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted());
        started_.push_back(std::move(process));
        return *started_.back();
    }

    // Runs a short command to its end: its exit code and output.
    std::pair<int, QString> run(const QStringList& arguments, const QProcessEnvironment& extra = {})
    {
        QProcess& process = start(arguments, PROGRAM, extra);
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

    // The simulator's station on a drive: copies with short timings.
    QProcess& start_station(const QString& drive, const QStringList& more = {},
                            const QProcessEnvironment& extra = {})
    {
        return start(QStringList{"--headless", "--fast"} + more + QStringList{drive}, SIMULATOR, extra);
    }

    QTemporaryDir work_;
    std::vector<std::unique_ptr<QProcess>> started_;
    bool separate_channels_ = false;
};

// Without a display the window cannot be shown: one line says how to run
// the station instead, and the status is 1 (never Qt's abort).
TEST_F(ProgramTest, WithoutADisplayItSaysHowToRunTheStationAndExits1)
{
    QProcessEnvironment no_display;
    no_display.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
    QProcess& process = start({}, PROGRAM, no_display);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    const QString output = QString::fromLocal8Bit(process.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("velm-tarrow --headless"))) << output.toStdString();
}

TEST_F(ProgramTest, TheSimulatorPrintsItsUsageOnHelp)
{
    QProcess& process = start({QStringLiteral("--help")}, SIMULATOR);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(process.readAll()).startsWith(QStringLiteral("usage: velm-tarrow-sim")));
}

TEST_F(ProgramTest, VersionIsPrinted)
{
    const auto [status, output] = run({"--version"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output.trimmed(), QStringLiteral("velm-tarrow " VELM_VERSION));
}

TEST_F(ProgramTest, UnknownOptionPrintsTheUsageOnStandardErrorAndExitsWithTwo)
{
    separate_channels_ = true;
    QProcess& process = start({"--frobnicate"});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(error.contains("Unknown option: --frobnicate")) << error.toStdString();
    EXPECT_TRUE(error.contains("Usage: velm-tarrow")) << error.toStdString();
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}

// The variable that once selected a simulated unit is nothing to the program.
TEST_F(ProgramTest, TheSimulatedDriveVariableHasNoEffect)
{
    QTemporaryDir drive;
    QFile file(drive.filePath("rec.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("sound");
    file.close();
    ASSERT_EQ(run({"--set-no-convert", no_convert()}).first, 0);
    QProcessEnvironment extra;
    extra.insert("VELM_TARROW_SIMULATED_DRIVE", drive.path());
    QProcess& station = start({"--headless"}, PROGRAM, extra);
    ASSERT_TRUE(listens());
    EXPECT_EQ(run({"--quit"}).first, 0);
    ASSERT_TRUE(has_ended(station));
    const QString output = QString::fromLocal8Bit(station.readAll());
    EXPECT_FALSE(output.contains("Simulated")) << output.toStdString();
    EXPECT_TRUE(output.contains("no unit")) << output.toStdString();
    EXPECT_EQ(copied(), 0);
}

// The headless station serves the simulated unit to green, with status
// lines, and SIGTERM ends it with status 0.
TEST_F(ProgramTest, HeadlessStationServesToGreenAndEndsOnSigterm)
{
    QTemporaryDir drive;
    for (int i = 0; i < 3; ++i) {
        QFile file(drive.filePath(QStringLiteral("rec_%1.wav").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100 + i, 'a'));
    }
    ASSERT_EQ(run({"--set-no-convert", no_convert()}).first, 0);
    QProcess& station = start_station(drive.path());
    QString output;
    ASSERT_TRUE(eventually([&] {
        station.waitForReadyRead(10);
        output += QString::fromLocal8Bit(station.readAll());
        return output.contains("green: ");
    })) << output.toStdString();
    EXPECT_TRUE(output.contains("Velm Tarrow offload station")) << output.toStdString();
    EXPECT_EQ(copied(), 3);

    ::kill(pid_t(station.processId()), SIGTERM);
    ASSERT_TRUE(has_ended(station));
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 0);
}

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

// Set up while the backup disk is not mounted: its NoConvert is not made on
// the disk beneath, and the command says why in one English line.
TEST_F(ProgramTest, SetNoConvertCreatesOnlyTheLastFolderInsideAnExistingParent)
{
    const QString absent = work_.filePath(QStringLiteral("media/backup/NoConvert"));
    const auto [refused, refusal] = run({"--set-no-convert", absent});
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(refusal.contains("Cannot create the folder " + absent + ": " + work_.filePath("media/backup")
                                 + " is not an existing folder"))
        << refusal.toStdString();
    EXPECT_FALSE(QFileInfo::exists(work_.filePath(QStringLiteral("media"))));
    EXPECT_FALSE(QFile::exists(work_.filePath(QStringLiteral("conf.xml"))));
}

// --add-replica as an administrator types it: a remote with a credential
// and NoConvert itself are refused with their reasons; the list printed
// names each remote by its name and path, never its options.
TEST_F(ProgramTest, AddReplicaRefusesCredentialsAndNoConvertAndPrintsNamesOnly)
{
    ASSERT_EQ(run({"--set-no-convert", no_convert()}).first, 0);
    const auto [secret, secret_line] = run({"--add-replica", "s3c,provider=Ceph,secret_access_key=K33pOut:bucket"});
    EXPECT_EQ(secret, 1);
    EXPECT_TRUE(secret_line.contains("The replica s3c:bucket is refused")) << secret_line.toStdString();
    EXPECT_TRUE(secret_line.contains("rclone config")) << secret_line.toStdString();
    EXPECT_FALSE(secret_line.contains("K33pOut")) << secret_line.toStdString();

    const auto [itself, itself_line] = run({"--add-replica", no_convert()});
    EXPECT_EQ(itself, 1);
    EXPECT_TRUE(itself_line.contains("is refused: it is the NoConvert folder")) << itself_line.toStdString();

    const auto [stored, listed] = run({"--add-replica", R"(s3c,provider=Ceph,endpoint="http://rgw:7480":bucket)"});
    EXPECT_EQ(stored, 0) << listed.toStdString();
    EXPECT_TRUE(listed.contains(": s3c:bucket; green after the replicas")) << listed.toStdString();
    EXPECT_FALSE(listed.contains("provider")) << listed.toStdString();
    EXPECT_FALSE(read_file(work_.filePath("conf.xml")).contains("K33pOut"));
}

TEST_F(ProgramTest, QuitWithNoProgramRunningFailsWithALine)
{
    const auto [status, output] = run({"--quit"});
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(output.contains("No Velm Tarrow runs")) << output.toStdString();
}

TEST_F(ProgramTest, ASecondStartRaisesTheFirstAndTheLockEndsWithTheProgram)
{
    QProcess& first = start({});
    ASSERT_TRUE(listens());

    const auto [second, said] = run({});
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(said.contains("already runs")) << said.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    EXPECT_EQ(run({"--quit"}).first, 0);
    ASSERT_TRUE(has_ended(first));
    EXPECT_EQ(first.exitCode(), 0);

    // The lock went with the program: a new start is the running one.
    QProcess& next = start({});
    ASSERT_TRUE(listens());
    EXPECT_EQ(run({"--quit"}).first, 0);
    ASSERT_TRUE(has_ended(next));
}

// With XDG_RUNTIME_DIR open to everyone (as the shared temporary folder
// is), the lock and its socket go to a 0700 folder in the user's cache:
// another user can neither take the lock first nor answer in its place.
TEST_F(ProgramTest, TheLockIsNeverInAFolderOthersCanWrite)
{
    const QString shared = work_.filePath(QStringLiteral("shared-tmp"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QFile::setPermissions(shared, QFileDevice::Permissions(0x7777)));
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), work_.filePath(QStringLiteral("cache")));
    const QString private_folder = work_.filePath(QStringLiteral("cache/velm-tarrow-runtime"));

    QProcess& first = start({}, PROGRAM, env);
    ASSERT_TRUE(eventually([&] {
        return !QDir(private_folder).entryList({QStringLiteral("velm-tarrow-*.socket")}, QDir::System).isEmpty();
    })) << "listens in " << private_folder.toStdString();
    const QStringList in_shared =
        QDir(shared).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_TRUE(in_shared.isEmpty()) << in_shared.join(' ').toStdString();
    EXPECT_EQ(QFileInfo(private_folder).permissions() & 0x0077, 0);

    QProcess& quit = start({"--quit"}, PROGRAM, env);
    ASSERT_TRUE(quit.waitForFinished(60000));
    EXPECT_EQ(quit.exitCode(), 0) << quit.readAll().toStdString();
    ASSERT_TRUE(has_ended(first));
}

// The simulator's window is one program per user and display too: a start
// of the program beside it raises it, and `--quit` ends it.
TEST_F(ProgramTest, TheSimulatorsWindowObeysTheSingleInstanceRule)
{
    const SourceDrive& drive = SourceDrive::get();
    QProcess& simulator = start({"--gui", "--fast", drive.path()}, SIMULATOR);
    ASSERT_TRUE(listens());

    const auto [second, said] = run({});
    EXPECT_EQ(second, 0);
    EXPECT_TRUE(said.contains("already runs")) << said.toStdString();
    EXPECT_EQ(simulator.state(), QProcess::Running);

    EXPECT_EQ(run({"--quit"}).first, 0);
    ASSERT_TRUE(has_ended(simulator));
    EXPECT_EQ(simulator.exitCode(), 0);
}

struct WayOut {
    std::string name;
    int signal;   // 0: `velm-tarrow --quit`
    bool window = false;   // the simulator's window instead of its station
};

std::ostream& operator<<(std::ostream& out, const WayOut& way) { return out << way.name; }

class EndingACopy : public ProgramTest, public ::testing::WithParamInterface<WayOut> {};

// Every way out runs the exit of the tray's "Выйти": the copy stops at once
// (only whole, verified files stay in NoConvert), the workers end, status 0.
TEST_P(EndingACopy, StopsAtOnceKeepingOnlyWholeFilesAndExitsWithZero)
{
    const SourceDrive& drive = SourceDrive::get();
    ASSERT_EQ(run({"--set-no-convert", no_convert()}).first, 0);
    QProcess& program = GetParam().window
        ? start({"--gui", "--fast", drive.path()}, SIMULATOR)
        : start_station(drive.path());
    if (!GetParam().window)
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
                                           WayOut{"sigint", SIGINT}, WayOut{"sighup", SIGHUP},
                                           WayOut{"window_sigterm", SIGTERM, true}),
                         way_name);

// A TCP port that takes connections (the kernel completes them) and never
// says a word: a storage that does not answer.
class SilentPort {
public:
    SilentPort()
    {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(socket_, 64) == 0
            && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(socket_); }
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

// The pids of the rclone processes whose parent is `parent`.
QList<qint64> rclone_children(qint64 parent)
{
    QList<qint64> found;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
        const int name_end = stat.lastIndexOf(')');
        if (name_end < 0 || !stat.contains("(rclone)"))
            continue;
        const QList<QByteArray> fields = stat.mid(name_end + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            found << pid.toLongLong();
    }
    return found;
}

enum class Replica { mirror, silent_s3, leftover_queue };
enum class Runner { simulator_window, simulator_station, program_window };

struct QuitCase {
    std::string name;
    Runner runner;
    Replica replica;
    int signal;   // 0: `velm-tarrow --quit`
};

std::ostream& operator<<(std::ostream& out, const QuitCase& c) { return out << c.name; }

class QuittingWithAReplica : public ProgramTest, public ::testing::WithParamInterface<QuitCase> {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_TRUE(drive_.isValid());
        for (int i = 0; i < 3; ++i) {
            QFile file(drive_.filePath(QStringLiteral("clip_%1.mp4").arg(i)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1000 + i, char('a' + i)));
        }
        // The queue and the records of these runs are their own.
        extra_.insert(QStringLiteral("XDG_DATA_HOME"), work_.filePath(QStringLiteral("data")));
        extra_.insert(QStringLiteral("RCLONE_CONFIG"), work_.filePath(QStringLiteral("rclone.conf")));
        ASSERT_TRUE(QDir().mkpath(mirror()));
    }

    QString mirror() const { return work_.filePath(QStringLiteral("mirror")); }
    QString queue_file() const { return work_.filePath(QStringLiteral("data/velm-tarrow/replicas.sqlite")); }

    // An S3 remote on the silent port, named in the environment only.
    QString silent_remote()
    {
        const QString prefix = QStringLiteral("RCLONE_CONFIG_SILENT_");
        extra_.insert(prefix + "TYPE", QStringLiteral("s3"));
        extra_.insert(prefix + "PROVIDER", QStringLiteral("Other"));
        extra_.insert(prefix + "ENDPOINT", QStringLiteral("http://127.0.0.1:%1").arg(silent_.port()));
        extra_.insert(prefix + "ACCESS_KEY_ID", QStringLiteral("station"));
        extra_.insert(prefix + "SECRET_ACCESS_KEY", QStringLiteral("not-a-secret"));
        return QStringLiteral("silent:offloads");
    }

    // Every file of the drive, byte for byte, somewhere under the mirror.
    bool mirror_holds_the_drive() const
    {
        int found = 0;
        QDirIterator it(mirror(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString original = drive_.filePath(it.fileName());
            if (QFileInfo::exists(original) && read_file(path) == read_file(original))
                ++found;
        }
        return found == 3;
    }

    QProcess& start_runner()
    {
        switch (GetParam().runner) {
        case Runner::simulator_window:
            return start({"--gui", "--fast", drive_.path()}, SIMULATOR, extra_);
        case Runner::simulator_station:
            return start_station(drive_.path(), {}, extra_);
        case Runner::program_window:
            break;
        }
        return start({}, PROGRAM, extra_);
    }

    QTemporaryDir drive_;
    QProcessEnvironment extra_;
    SilentPort silent_;
};

// The replicator, its rclone, the copy and the HID threads are all told to
// stop before the exit waits for them: the program ends within seconds,
// whatever its replicas do, and leaves no rclone behind.
TEST_P(QuittingWithAReplica, EndsWithinSecondsLeavingNoRcloneBehind)
{
    const QuitCase& c = GetParam();
    ASSERT_EQ(run({"--set-no-convert", no_convert()}, extra_).first, 0);
    if (c.replica == Replica::leftover_queue) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(queue_file()).path()));
        QFile queue(queue_file());
        ASSERT_TRUE(queue.open(QIODevice::WriteOnly));   // an empty database: nothing waits in it
    } else {
        const QString replica = c.replica == Replica::mirror ? mirror() : silent_remote();
        ASSERT_GT(silent_.port(), 0);
        ASSERT_EQ(run({"--add-replica", replica}, extra_).first, 0);
    }
    QProcess& program = start_runner();
    QList<qint64> rclones;
    QString output;
    const auto read = [&] {
        program.waitForReadyRead(10);
        output += QString::fromLocal8Bit(program.readAll());
    };
    if (c.replica == Replica::mirror) {
        // Green waits for the mirror: once it is lit, the mirror holds the drive.
        ASSERT_TRUE(eventually([&] {
            read();
            return output.contains(QStringLiteral("report 00 09 00 02"));
        })) << output.toStdString();
        EXPECT_TRUE(mirror_holds_the_drive());
    } else if (c.replica == Replica::silent_s3) {
        ASSERT_TRUE(eventually([&] {
            rclones = rclone_children(program.processId());
            return !rclones.isEmpty();
        }));
    } else {
        // A second start is answered from the running window's event loop.
        ASSERT_TRUE(listens());
        ASSERT_EQ(run({}, extra_).first, 0);
    }

    QElapsedTimer quitting;
    quitting.start();
    if (c.signal == 0)
        EXPECT_EQ(run({"--quit"}, extra_).first, 0);
    else
        ::kill(pid_t(program.processId()), c.signal);
    ASSERT_TRUE(has_ended(program)) << "the quit hangs";
    EXPECT_LT(quitting.elapsed(), 10000);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    for (const qint64 rclone : rclones)
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(rclone))) << "rclone " << rclone << " was left";
}

std::string quit_case_name(const ::testing::TestParamInfo<QuitCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Replicas, QuittingWithAReplica,
    ::testing::Values(QuitCase{"window_mirror_quit_option", Runner::simulator_window, Replica::mirror, 0},
                      QuitCase{"window_silent_s3_sigterm", Runner::simulator_window, Replica::silent_s3, SIGTERM},
                      QuitCase{"window_silent_s3_quit_option", Runner::simulator_window, Replica::silent_s3, 0},
                      QuitCase{"station_mirror_sigint", Runner::simulator_station, Replica::mirror, SIGINT},
                      QuitCase{"station_silent_s3_quit_option", Runner::simulator_station, Replica::silent_s3, 0},
                      QuitCase{"station_silent_s3_sigterm", Runner::simulator_station, Replica::silent_s3, SIGTERM},
                      QuitCase{"program_leftover_queue_quit_option", Runner::program_window,
                               Replica::leftover_queue, 0},
                      QuitCase{"program_leftover_queue_sigterm", Runner::program_window, Replica::leftover_queue,
                               SIGTERM}),
    quit_case_name);

}  // namespace

namespace {

// The station's settings as each insertion finds them: a replica named
// after the station started is waited for, and one that has no queue to
// go through keeps the unit red, saying why.
class StationReplicas : public QuittingWithAReplica {
protected:
    // The station, started before any NoConvert is stored; it serves once
    // `set_up` has stored the settings.
    QString serve_after(const std::function<void()>& set_up, const QString& until)
    {
        QProcess& station = start_station(drive_.path(), {}, extra_);
        QString output;
        const auto read_until = [&](const QString& text) {
            return eventually([&] {
                station.waitForReadyRead(10);
                output += QString::fromLocal8Bit(station.readAll());
                return output.contains(text);
            });
        };
        EXPECT_TRUE(read_until(QStringLiteral("No NoConvert folder stored"))) << output.toStdString();
        set_up();
        EXPECT_TRUE(read_until(until)) << output.toStdString();
        EXPECT_EQ(run({"--quit"}, extra_).first, 0);
        EXPECT_TRUE(has_ended(station));
        return output + QString::fromLocal8Bit(station.readAll());
    }
};

TEST_F(StationReplicas, AReplicaAddedWhileTheStationRunsIsVerifiedBeforeGreen)
{
    serve_after(
        [&] {
            ASSERT_EQ(run({"--add-replica", mirror()}, extra_).first, 0);
            ASSERT_EQ(run({"--set-no-convert", no_convert()}, extra_).first, 0);
        },
        QStringLiteral("report 00 09 00 02"));
    EXPECT_TRUE(mirror_holds_the_drive());
}

TEST_F(StationReplicas, ReplicasWithoutAQueueKeepTheUnitRedAndSayWhy)
{
    ASSERT_TRUE(QDir().mkpath(queue_file()));   // a folder where the queue's database should be
    const QString output = serve_after(
        [&] {
            ASSERT_EQ(run({"--add-replica", mirror()}, extra_).first, 0);
            ASSERT_EQ(run({"--set-no-convert", no_convert()}, extra_).first, 0);
        },
        QStringLiteral("; waiting: "));
    EXPECT_TRUE(output.contains(QStringLiteral("No replica queue: the unit does not turn green")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("replicating: "))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("report 00 09 00 02"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("\ngreen: "))) << output.toStdString();
    EXPECT_EQ(copied(), 3);   // the local copy is made all the same
}

}  // namespace
