#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

// Real services for the replica tests, each started by the test and stopped
// when the object goes; start() returns empty text, or why the test cannot
// run here (to skip with).

class QProcess;

// Starts `process` and waits until it runs; false when it cannot. A child
// that never gets as far as running its program (seen under
// ThreadSanitizer, whose runtime can deadlock in a child cloned while
// another thread holds its lock) is killed and started again: it ran nothing.
bool start_process(QProcess& process, const QString& program, const QStringList& arguments);

// Runs a program to its end; empty on success, else what went wrong.
QString run_tool(const QString& program, const QStringList& arguments, QByteArray* output = nullptr,
                 const QByteArray& input = {});
// Whether `program` is found on the path.
bool has_tool(const QString& program);

// A single-node Ceph cluster with a RADOS Gateway (S3) on 127.0.0.1, its
// objects in memory.
class RgwGateway {
public:
    RgwGateway();
    ~RgwGateway();
    std::string start();
    // Kills the gateway alone, as a crash would; start_gateway() brings it back.
    QString kill_gateway();
    QString start_gateway();
    // Stops the gateway's process (SIGSTOP): connections are taken and
    // never answered, until thaw_gateway() lets it go on.
    QString freeze_gateway();
    QString thaw_gateway();
    QString set_quota(qint64 bytes);
    // The last lines of the gateway's and the cluster's logs, for a test
    // that failed waiting for it.
    QString log_tail() const;

    QString endpoint;
    QString access_key;
    QString secret_key;

private:
    QString run(const QStringList& arguments, QByteArray* output = nullptr);
    QString folder_;
    bool up_ = false;
};

// A stand-in for rclone, named by VELM_RCLONE while the object lives, that
// counts the runs the program makes and runs the real rclone.
class CountedRclone {
public:
    CountedRclone();
    ~CountedRclone();
    // The runs so far; with `argument`, those given it.
    int runs(const QString& argument = {}) const;

private:
    QTemporaryDir folder_;
    QByteArray previous_;
};

// An rclone configuration file of the test's own, named by RCLONE_CONFIG
// while the object lives; AWS_CA_BUNDLE is unset meanwhile (rclone 1.60's
// S3 backend fails with it).
class RcloneConfig {
public:
    RcloneConfig();
    ~RcloneConfig();
    void add_s3(const QString& name, const RgwGateway& gateway, const QString& secret_key = {});
    void add_sftp(const QString& name, const QString& host, int port, const QString& user,
                  const QString& key_file);
    QString path() const { return folder_.filePath("rclone.conf"); }
    // rclone's own command line, for the tests' looks at the remote.
    static QByteArray rclone(const QStringList& arguments, QString* error = nullptr);

private:
    void append(const QByteArray& section);
    QTemporaryDir folder_;
    QByteArray previous_config_;
    QByteArray previous_ca_bundle_;
    bool had_config_ = false;
    bool had_ca_bundle_ = false;
};

// sshd on 127.0.0.1 with a throwaway user allowed by a throwaway key.
class SftpServer {
public:
    SftpServer();
    ~SftpServer();
    std::string start();
    int port = 0;
    QString user;
    QString key_file;
    QString home;

private:
    QTemporaryDir folder_;
    qint64 pid_ = 0;
    bool user_made_ = false;
};
