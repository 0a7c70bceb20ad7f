#include "system_services.h"

#include "support/eventually.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>

#include <csignal>


namespace {

const QString BUS_SOCKET = QStringLiteral("/run/dbus/system_bus_socket");

// Runs a command to its end; its standard output, or nothing on failure.
bool run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return false;
    // The text is handed over for a non-zero exit code too; a crash or timeout leaves the caller's
    // string untouched.
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitCode() == 0;
}


std::unique_ptr<QProcess> start_daemon(const QString& program, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    // Not the test's own output: a daemon left behind would hold it open.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted(10000))
        return nullptr;
    return process;
}

}   // namespace

SystemServices::SystemServices()
{
    // The braced list is built before the loop looks at it, so both calls run, in this order, and
    // udev is tried even when the bus failed. The bus's reason is then the one kept.
    for (const QString& failure : {start_bus(), start_udev()}) {
        if (!failure.isEmpty()) {
            failure_ = failure;
            return;
        }
    }
    start_polkit();
    failure_ = start_udisks();
}

// Each one stopped is waited for, so that a later start finds it gone.
SystemServices::~SystemServices()
{
    resume_udisks();   // a frozen one would not see its SIGTERM
    stop_process(udisksd_);
    stop_process(polkitd_);
    stop_process(udevd_);
    if (bus_) {
        stop_process(bus_);
        QFile::remove(BUS_SOCKET);
        QFile::remove(QStringLiteral("/run/dbus/pid"));
    }
}

namespace {
// Not an owner: set_shared() only swaps the pointer, and whoever made the object deletes it.
SystemServices* shared_services = nullptr;
}

SystemServices* SystemServices::shared()
{
    return shared_services;
}

void SystemServices::set_shared(SystemServices* services)
{
    shared_services = services;
}

bool SystemServices::bus_answers()
{
    // A connection of its own: the test's other connections stay as they are.
    const QString name = QStringLiteral("velm-test-bus-probe");
    bool answers = false;
    {
        // The inner block drops this handle before disconnectFromBus() closes the named
        // connection. If the name stayed registered, the next probe would get the old connection
        // back instead of trying the bus afresh.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        answers = bus.isConnected();
    }
    QDBusConnection::disconnectFromBus(name);
    return answers;
}

bool SystemServices::name_on_bus(const QString& service)
{
    const QString name = QStringLiteral("velm-test-name-probe");
    bool registered = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        // interface() is null on a connection that failed, so isConnected() has to be tested
        // first.
        registered = bus.isConnected() && bus.interface()->isServiceRegistered(service).value();
    }
    QDBusConnection::disconnectFromBus(name);
    return registered;
}

qint64 SystemServices::owner_pid(const QString& service)
{
    const QString name = QStringLiteral("velm-test-owner-probe");
    qint64 pid = 0;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        if (bus.isConnected())
            pid = bus.interface()->servicePid(service).value();
    }
    QDBusConnection::disconnectFromBus(name);
    return pid;
}

QString SystemServices::start_bus()
{
    // A socket file can outlive its daemon, so the file alone is not enough. One that does not
    // answer is removed below to let the new daemon bind the path.
    if (QFileInfo::exists(BUS_SOCKET) && bus_answers())
        return {};
    QFile::remove(BUS_SOCKET);
    QFile::remove(QStringLiteral("/run/dbus/pid"));
    run("mkdir", {"-p", "/run/dbus"});
    bus_ = start_daemon(QStringLiteral("dbus-daemon"), {"--system", "--nofork", "--nopidfile"});
    if (!bus_)
        return QStringLiteral("dbus-daemon --system could not start");
    if (!eventually([] { return bus_answers(); }, std::chrono::seconds(10)))
        return QStringLiteral("the system bus does not answer");
    return {};
}

QString SystemServices::start_udev()
{
    if (run("udevadm", {"control", "--ping"}))
        return {};
    udevd_ = start_daemon(QStringLiteral("/lib/systemd/systemd-udevd"), {});
    if (!udevd_ || !eventually([] { return run("udevadm", {"control", "--ping"}); },
                               std::chrono::seconds(10)))
        return QStringLiteral("systemd-udevd could not start");
    // Block devices that appeared before this udevd ran are unknown to it; replaying their add
    // events fills its database, and settle waits for the queue to empty.
    run("udevadm", {"trigger", "--action=add", "--subsystem-match=block"});
    run("udevadm", {"settle", "--timeout=30"});
    return {};
}

void SystemServices::start_polkit()
{
    if (name_on_bus(QStringLiteral("org.freedesktop.PolicyKit1"))) {
        polkit_ = true;
        return;
    }
    polkitd_ = start_daemon(QStringLiteral("/usr/lib/polkit-1/polkitd"), {});
    polkit_ = polkitd_ && eventually([] { return name_on_bus("org.freedesktop.PolicyKit1"); },
                                     std::chrono::seconds(10));
    // A polkitd that started but never took its name is not left running; the tests can go on
    // without it.
    if (!polkit_)
        stop_process(polkitd_);
}

QString SystemServices::start_udisks()
{
    if (name_on_bus(QStringLiteral("org.freedesktop.UDisks2")))
        return {};
    udisksd_ = start_daemon(QStringLiteral("/usr/libexec/udisks2/udisksd"), {});
    if (!udisksd_)
        return QStringLiteral("udisksd could not start");
    if (!eventually([] { return name_on_bus("org.freedesktop.UDisks2"); }, std::chrono::seconds(20)))
        return QStringLiteral("udisksd does not answer on the system bus");
    return {};
}

void SystemServices::stop_udisks()
{
    resume_udisks();
    stop_process(udisksd_);
    eventually([] { return !name_on_bus("org.freedesktop.UDisks2"); }, std::chrono::seconds(10));
}

// Only the udisksd started here, and only while it is the one the bus
// names: another test program on this machine may have put its own bus in
// place of this one.
bool SystemServices::pause_udisks()
{
    if (!udisksd_ || owner_pid(QStringLiteral("org.freedesktop.UDisks2")) != udisksd_->processId())
        return false;
    return ::kill(static_cast<pid_t>(udisksd_->processId()), SIGSTOP) == 0;
}

void SystemServices::keep_udisks_paused()
{
    if (udisksd_)
        ::kill(static_cast<pid_t>(udisksd_->processId()), SIGSTOP);
}

bool SystemServices::resume_udisks()
{
    return udisksd_ && ::kill(static_cast<pid_t>(udisksd_->processId()), SIGCONT) == 0;
}

void SystemServices::announce_to_udev(const QString& block_name)
{
    run("udevadm", {"trigger", "--action=change", "/sys/class/block/" + block_name});
    run("udevadm", {"settle", "--timeout=30"});
}

void SystemServices::announce(const QString& block_name)
{
    announce_to_udev(block_name);
    eventually([&] { return udisks_sees_file_system(block_name); }, std::chrono::seconds(10));
}

QString SystemServices::mount_options(const QString& device)
{
    QProcess findmnt;
    findmnt.start("findmnt", {"-n", "-o", "OPTIONS", "--source", device});
    findmnt.waitForFinished();
    return QString::fromLocal8Bit(findmnt.readAllStandardOutput()).trimmed();
}

void SystemServices::stop_process(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    // A polite request first, then a kill after ten seconds. The reset leaves the caller's pointer
    // null, so a second call does nothing.
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(10000);
    }
    process.reset();
}

bool SystemServices::udisks_sees_file_system(const QString& block_name)
{
    QString info;
    return run("udisksctl", {"info", "-b", "/dev/" + block_name}, &info)
        && info.contains(QLatin1String("org.freedesktop.UDisks2.Filesystem:"));
}
