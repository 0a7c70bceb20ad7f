#include "replica/replica_services.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

bool start_process(QProcess& process, const QString& program, const QStringList& arguments)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        process.start(program, arguments);
        if (process.waitForStarted(10000))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;   // no such program, or not executable
        process.kill();
        process.waitForFinished(-1);
    }
    return false;
}

QString run_tool(const QString& program, const QStringList& arguments, QByteArray* output,
                 const QByteArray& input)
{
    // Longer than any tool of these tests takes (the gateway starts in
    // seconds): one that takes this long is stuck, and is ended.
    constexpr int LIMIT_MS = 180000;
    QProcess process;
    if (!start_process(process, program, arguments))
        return program + ": " + process.errorString();
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(LIMIT_MS)) {
        process.kill();
        process.waitForFinished(-1);
        return program + " " + arguments.join(' ') + " did not end within 3 min: killed";
    }
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + " " + arguments.join(' ') + " failed: "
            + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return {};
}

bool has_tool(const QString& program)
{
    // The sbin folders are often not in an ordinary user's PATH, though daemons such as sshd live
    // there.
    return !QStandardPaths::findExecutable(program).isEmpty()
        || !QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin"}).isEmpty();
}

// ---- RgwGateway -------------------------------------------------------------

RgwGateway::RgwGateway() = default;

RgwGateway::~RgwGateway()
{
    // The folder is set before "up" runs, so a start that failed halfway is cleaned up too.
    if (!folder_.isEmpty())
        run({"down", folder_});
}

QString RgwGateway::run(const QStringList& arguments, QByteArray* output)
{
    return run_tool(VELM_RGW_SCRIPT, arguments, output);
}

std::string RgwGateway::start()
{
    for (const char* tool : {"radosgw", "ceph-mon", "ceph-osd", "radosgw-admin", "curl", "uuidgen", "ss"})
        if (!has_tool(tool))
            return std::string(tool) + " is not installed (tools/install-deps.sh installs it)";
    // Short: the daemons' sockets live below it.
    char name[] = "/tmp/velm-rgw-XXXXXX";
    // mkdtemp() writes the final name over the X characters, so it needs a writable array and not
    // a string literal.
    if (!mkdtemp(name))
        return "cannot make a folder for the gateway";
    folder_ = name;
    QByteArray output;
    const QString error = run({"up", folder_}, &output);
    if (!error.isEmpty())
        return "the gateway did not start: " + error.toStdString();
    for (const QByteArray& line : output.split('\n')) {
        // Cuts at the first "=", so a value may contain more of them: "secret_key=ab=c" gives
        // "ab=c". A line without "=" matches none of the prefixes below and is skipped.
        const int equals = line.indexOf('=');
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (line.startsWith("endpoint="))
            endpoint = value;
        else if (line.startsWith("access_key="))
            access_key = value;
        else if (line.startsWith("secret_key="))
            secret_key = value;
    }
    up_ = true;
    return {};
}

QString RgwGateway::kill_gateway()
{
    return run({"stop-gateway", folder_});
}

QString RgwGateway::start_gateway()
{
    return run({"start-gateway", folder_});
}

QString RgwGateway::freeze_gateway()
{
    return run({"freeze-gateway", folder_});
}

QString RgwGateway::thaw_gateway()
{
    return run({"thaw-gateway", folder_});
}

QString RgwGateway::log_tail() const
{
    QString tail;
    for (const char* log : {"client.rgw.log", "osd.0.log", "daemons.out"}) {
        QFile file(folder_ + "/log/" + log);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        tail += QStringLiteral("-- %1:\n").arg(log);
        for (int i = std::max(0, int(lines.size()) - 15); i < lines.size(); ++i)
            tail += QString::fromUtf8(lines[i]) + '\n';
    }
    return tail;
}

QString RgwGateway::set_quota(qint64 bytes)
{
    return run({"quota", folder_, QString::number(bytes)});
}

// ---- CountedRclone ------------------------------------------------------------

CountedRclone::CountedRclone() : previous_(qgetenv("VELM_RCLONE"))
{
    const QString script = folder_.filePath("rclone");
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\necho \" $*\" >> '" + QFile::encodeName(folder_.filePath("runs")) + "'\nexec '"
               + QFile::encodeName(QStandardPaths::findExecutable("rclone")) + "' \"$@\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("VELM_RCLONE", QFile::encodeName(script));
}

CountedRclone::~CountedRclone()
{
    if (previous_.isEmpty())
        qunsetenv("VELM_RCLONE");
    else
        qputenv("VELM_RCLONE", previous_);
}

int CountedRclone::runs(const QString& argument) const
{
    QFile file(folder_.filePath("runs"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    return int(std::count_if(lines.begin(), lines.end(), [&](const QByteArray& line) {
        return !line.isEmpty() && (argument.isEmpty() || line.contains(" " + argument.toUtf8() + " "));
    }));
}

// ---- RcloneConfig ------------------------------------------------------------

RcloneConfig::RcloneConfig()
{
    // Whether a variable was set is kept apart from its value, because qgetenv() returns an empty
    // array both for an unset and for an empty one.
    had_config_ = qEnvironmentVariableIsSet("RCLONE_CONFIG");
    previous_config_ = qgetenv("RCLONE_CONFIG");
    had_ca_bundle_ = qEnvironmentVariableIsSet("AWS_CA_BUNDLE");
    previous_ca_bundle_ = qgetenv("AWS_CA_BUNDLE");
    // Set in this process so that an rclone started from it later inherits the path.
    qputenv("RCLONE_CONFIG", QFile::encodeName(path()));
    qunsetenv("AWS_CA_BUNDLE");
    // Writes no bytes, but opening the file for appending creates it, so rclone finds a
    // configuration even before a remote is added.
    append({});
}

RcloneConfig::~RcloneConfig()
{
    if (had_config_)
        qputenv("RCLONE_CONFIG", previous_config_);
    else
        qunsetenv("RCLONE_CONFIG");
    // No else branch is needed: the constructor already unset the variable.
    if (had_ca_bundle_)
        qputenv("AWS_CA_BUNDLE", previous_ca_bundle_);
}

void RcloneConfig::append(const QByteArray& section)
{
    QFile file(path());
    file.open(QIODevice::WriteOnly | QIODevice::Append);
    file.write(section);
}

void RcloneConfig::add_s3(const QString& name, const RgwGateway& gateway, const QString& secret_key)
{
    // An empty `secret_key` means the gateway's own; another value takes its place. The four
    // values go into one arg() call, so a "%1" inside one of them is not replaced in turn.
    append(QString("[%1]\ntype = s3\nprovider = Ceph\nendpoint = %2\naccess_key_id = %3\n"
                   "secret_access_key = %4\n\n")
               .arg(name, gateway.endpoint, gateway.access_key,
                    secret_key.isEmpty() ? gateway.secret_key : secret_key)
               .toUtf8());
}

void RcloneConfig::add_sftp(const QString& name, const QString& host, int port, const QString& user,
                            const QString& key_file)
{
    // With both checksum commands set to none, rclone gets no hashes from this remote.
    append(QString("[%1]\ntype = sftp\nhost = %2\nport = %3\nuser = %4\nkey_file = %5\n"
                   "known_hosts_file =\nshell_type = unix\nmd5sum_command = none\nsha1sum_command = none\n\n")
               .arg(name, host, QString::number(port), user, key_file)
               .toUtf8());
}

QByteArray RcloneConfig::rclone(const QStringList& arguments, QString* error)
{
    QByteArray output;
    const QString failed = run_tool("rclone", arguments, &output);
    if (error)
        *error = failed;
    return output;
}

// ---- SftpServer ----------------------------------------------------------------

SftpServer::SftpServer() = default;

SftpServer::~SftpServer()
{
    if (pid_ > 0) {
        ::kill(pid_t(pid_), SIGTERM);
        // sshd put itself in the background and is not a child of this process, so it cannot be
        // waited for directly; polling with signal 0 lasts until it is gone. Only then are its
        // user and folder removed.
        run_tool("sh", {"-c", QString("while kill -0 %1 2>/dev/null; do sleep 0.05; done").arg(pid_)});
    }
    // Set only after useradd succeeded, so a failed start does not try to delete an account it did
    // not make.
    if (user_made_)
        run_tool("userdel", {"-r", "-f", user});
}

std::string SftpServer::start()
{
    if (geteuid() != 0)
        return "an SSH server with a user of its own needs root";
    for (const char* tool : {"sshd", "ssh-keygen", "useradd"})
        if (!has_tool(tool))
            return std::string(tool) + " is not installed (tools/install-deps.sh installs openssh-server)";
    if (!folder_.isValid())
        return "no temporary folder";
    const QString dir = folder_.path();
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Eight random hex digits keep runs apart; with the prefix that makes 13 characters, well
    // below the 32 that Linux allows.
    user = "velmt" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    home = dir + "/home";
    QString error = run_tool("useradd", {"-M", "-d", home, "-s", "/bin/sh", user});
    if (!error.isEmpty())
        return error.toStdString();
    user_made_ = true;
    // Not locked ("!"), without a password: sshd without PAM refuses a
    // locked account even its keys.
    if (!(error = run_tool("usermod", {"-p", "*", user})).isEmpty())
        return error.toStdString();
    QDir().mkpath(home + "/.ssh");
    key_file = dir + "/client_key";
    if (!(error = run_tool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key_file})).isEmpty()
        || !(error = run_tool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"})).isEmpty())
        return error.toStdString();
    QFile::copy(key_file + ".pub", home + "/.ssh/authorized_keys");
    run_tool("chown", {"-R", user + ":" + user, home});
    // The new user has to pass through this folder to reach its home, which the owner-only
    // permissions set above would prevent.
    run_tool("chmod", {"755", dir});
    {
        // Port 0 lets the system pick a free port. The scope closes the probe again so that sshd
        // can bind to that port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QFile config(dir + "/sshd_config");
    config.open(QIODevice::WriteOnly);
    config.write(QString("Port %1\nListenAddress 127.0.0.1\nHostKey %2/host_key\nPidFile %2/sshd.pid\n"
                         "AuthorizedKeysFile %3/.ssh/authorized_keys\nPasswordAuthentication no\n"
                         "UsePAM no\nStrictModes no\nSubsystem sftp internal-sftp\n")
                     .arg(port).arg(dir, home)
                     .toUtf8());
    config.close();
    QDir().mkpath("/run/sshd");
    // sshd insists on being started by its absolute path, because it executes itself again;
    // findExecutable() supplies that path.
    if (!(error = run_tool(QStandardPaths::findExecutable("sshd", {"/usr/sbin", "/sbin"}),
                           {"-f", dir + "/sshd_config"})).isEmpty())
        return error.toStdString();
    // The command returns once sshd has gone into the background, which can be before the pid file
    // exists. 200 rounds of 10 ms allow about two seconds.
    for (int i = 0; i < 200 && !QFile::exists(dir + "/sshd.pid"); ++i)
        usleep(10000);
    QFile pid_file(dir + "/sshd.pid");
    if (!pid_file.open(QIODevice::ReadOnly))
        return "sshd did not start";
    // From here on the destructor has a process to stop; it does nothing about one while this is
    // not above zero.
    pid_ = pid_file.readAll().trimmed().toLongLong();
    return {};
}
