/*
 * Keeps one program running per folder, by a lock file, and lets a later start call the running
 * one forward through a local socket. claim() decides: the start that gets the lock listens, and
 * one that finds it held knocks and gets false. Each knock reaches the first program as
 * activation_requested.
 */
#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <iostream>

namespace {
const char* const LOCK_NAME = "velm-tarrow.lock";
const char* const SOCKET_NAME = "velm-tarrow.socket";
}

SingleInstance::SingleInstance(const QString& folder, std::chrono::milliseconds knock_wait,
                               QObject* parent)
    : QObject(parent),
      lock_path_(QDir(folder).filePath(LOCK_NAME)),
      socket_path_(QDir(folder).filePath(SOCKET_NAME)),
      knock_wait_(knock_wait),
      lock_(lock_path_)
{
    // By default QLockFile also judges a lock by its age, and this one is held as long as the
    // object lives.
    lock_.setStaleLockTime(0);   // stale only when its owner is gone
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
}

QString SingleInstance::default_folder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

bool SingleInstance::claim()
{
    if (lock_.tryLock(0))
        return listen();
    // Any error other than a lock held elsewhere ends in true without a server, so such a program
    // hears no knocks.
    if (lock_.error() != QLockFile::LockFailedError) {
        // The folder is unusable: better one more program than none.
        std::cout << "Single-instance lock unavailable in " << lock_path_.toStdString()
                  << ", starting anyway." << std::endl;
        return true;
    }
    // The result is not used: the held lock alone keeps this start out, even if its owner never
    // answers.
    knock();
    return false;
}

// Called with the lock held, so the socket file removed here is not that of another lock holder. A
// failed listen() still gives true: the program runs but cannot be called forward.
bool SingleInstance::listen()
{
    // A socket file left by a crashed run would block listen().
    QLocalServer::removeServer(socket_path_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    if (!server_->listen(socket_path_))
        std::cout << "Cannot listen on " << socket_path_.toStdString() << ": "
                  << server_->errorString().toStdString() << std::endl;
    return true;
}

bool SingleInstance::knock() const
{
    // The running program may still be starting: retry until it listens.
    QDeadlineTimer deadline(knock_wait_.count());
    // The body runs at least once, even with a wait of 0.
    do {
        QLocalSocket socket;
        socket.connectToServer(socket_path_);
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            socket.write("show\n");
            // The socket is destroyed on return, so the bytes must go out before that.
            socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0)));
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    std::cout << "Another Velm Tarrow is running but did not answer." << std::endl;
    return false;
}

void SingleInstance::on_new_connection()
{
    // One call takes all pending connections and emits a single signal for them.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Any knock means "show yourself"; the payload is not needed.
        if (socket->state() != QLocalSocket::ConnectedState)
            socket->deleteLater();
    }
    emit activation_requested();
}
