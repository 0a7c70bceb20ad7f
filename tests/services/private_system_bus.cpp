/*
 * Builds a private mount namespace with a D-Bus system bus and polkitd in it, and runs commands
 * there. One holder process keeps the namespace open; daemons and commands join it through nsenter
 * by that process's id, so the holder has to be up before them. The constructor makes the
 * namespace, then the bus, then polkitd, and leaves the reason in failure_ at the first step that
 * fails. A daemon counts as ready once the bus reports an owner for its name, not once its process
 * has started.
 */
#include "private_system_bus.h"

#include "support/eventually.h"
#include "system_services.h"

#include <QDir>
#include <QFile>

namespace {

// The namespace's mounts, made by a shell that then waits on its standard
// input: closing it ends the holder, and with the last process inside, the
// namespace and every mount in it.
const char* const HOLDER_SCRIPT =
    "set -e\n"
    "mkdir -p /run/dbus /run/udisks2\n"
    "mount -t tmpfs -o mode=0755 velm-test-bus /run/dbus\n"
    "mount -t tmpfs -o mode=0755 velm-test-udisks /run/udisks2\n"
    "mount --bind \"$1\" /etc/polkit-1/rules.d\n"
    "mount --bind \"$2\" /usr/share/polkit-1/rules.d\n"
    "echo ready\n"
    "exec cat >/dev/null\n";

}   // namespace

PrivateSystemBus::PrivateSystemBus(const QString& work) : rules_(work + "/polkit-rules")
{
    failure_ = enter_namespace(work);
    // The bus pointers are still null on this path; stop_process() returns at once for null, so
    // the destructor copes with a half-built object.
    if (!failure_.isEmpty())
        return;
    bus_ = start_inside("dbus-daemon", {"--system", "--nofork", "--nopidfile"});
    if (!eventually([&] { return name_answers("org.freedesktop.DBus"); }, std::chrono::seconds(10))) {
        failure_ = "the private system bus does not answer";
        return;
    }
    polkitd_ = start_inside("/usr/lib/polkit-1/polkitd", {"--no-debug"});
    if (!eventually([&] { return name_answers("org.freedesktop.PolicyKit1"); }, std::chrono::seconds(10)))
        failure_ = "polkitd does not answer on the private bus";
}

PrivateSystemBus::~PrivateSystemBus()
{
    // Reverse order of the start: the daemons that talk over the bus end before the bus does.
    SystemServices::stop_process(udisksd_);
    SystemServices::stop_process(polkitd_);
    SystemServices::stop_process(bus_);
    if (holder_) {
        // End of input makes the holder's cat exit by itself; a signal is sent only if that takes
        // over ten seconds.
        holder_->closeWriteChannel();
        if (!holder_->waitForFinished(10000))
            SystemServices::stop_process(holder_);
    }
}

QString PrivateSystemBus::enter_namespace(const QString& work)
{
    const QString empty = work + "/polkit-rules-empty";
    for (const QString& folder : {rules_, empty}) {
        // polkitd reads its rules as its own user.
        if (!QDir().mkpath(folder)
            || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                  | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther))
            return "cannot make " + folder;
    }
    holder_ = std::make_unique<QProcess>();
    holder_->setProcessChannelMode(QProcess::MergedChannels);
    // Private propagation keeps the mounts made inside out of the machine's mount table. The "sh"
    // after the script becomes $0, so the two folders arrive as $1 and $2. unshare, the shell and
    // cat replace one another in one process, so processId() keeps naming a process inside the
    // namespace.
    holder_->start("unshare", {"--mount", "--propagation", "private", "--", "sh", "-c",
                               HOLDER_SCRIPT, "sh", rules_, empty});
    if (!holder_->waitForStarted(10000))
        return "unshare could not start";
    // Ends with a full line, or when the shell exits or stays silent for ten seconds. "ready" is
    // printed after the last mount, and set -e ends the script at a failed one, so any other first
    // line is the error text, which the merged channels bring here.
    while (!holder_->canReadLine() && holder_->waitForReadyRead(10000)) {
    }
    const QString line = QString::fromLocal8Bit(holder_->readLine()).trimmed();
    if (line != "ready")
        return "no mount namespace of our own: " + line + QString::fromLocal8Bit(holder_->readAll());
    return {};
}

std::unique_ptr<QProcess> PrivateSystemBus::start_inside(const QString& program,
                                                         const QStringList& arguments) const
{
    auto process = std::make_unique<QProcess>();
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start("nsenter", QStringList{QString("--mount=/proc/%1/ns/mnt").arg(holder_->processId()), "--",
                                          program} + arguments);
    // This tells only that nsenter was launched; callers poll name_answers() to learn whether the
    // daemon works.
    process->waitForStarted(10000);
    return process;
}

PrivateSystemBus::Result PrivateSystemBus::run(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("nsenter", QStringList{QString("--mount=/proc/%1/ns/mnt").arg(holder_->processId()), "--",
                                         program} + arguments);
    Result result;
    // A crash or the 60-second limit leaves exit_code at -1, while whatever was printed until then
    // still goes into output.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        result.exit_code = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

PrivateSystemBus::Result PrivateSystemBus::run_as(const QString& user, const QString& program,
                                                  const QStringList& arguments) const
{
    // nsenter needs root, so the change of user happens inside, after entering. The user's name
    // serves as the group's too, so a group of that name must exist.
    return run("setpriv", QStringList{"--reuid", user, "--regid", user, "--clear-groups", "--", program}
                              + arguments);
}

bool PrivateSystemBus::name_answers(const QString& name) const
{
    // The question goes to the bus and not to the service, so asking does not activate the
    // service. Exit code 0 means only that the bus replied; the printed boolean is the answer.
    const Result result = run("dbus-send", {"--system", "--print-reply", "--dest=org.freedesktop.DBus",
                                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                            "string:" + name});
    return result.exit_code == 0 && result.output.contains("boolean true");
}

QString PrivateSystemBus::start_udisks()
{
    udisksd_ = start_inside("/usr/libexec/udisks2/udisksd", {});
    if (!eventually([&] { return name_answers("org.freedesktop.UDisks2"); }, std::chrono::seconds(20)))
        return "udisksd does not answer on the private bus";
    return {};
}
