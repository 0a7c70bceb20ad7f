/*
 * Keeps one program per display with a QLockFile and lets later starts talk to its holder over a
 * local socket, one word a line. claim() tries the lock; with it, listen() starts a ServerThread
 * whose InstanceServer answers, and without it knock() asks the holder, whose reply decides
 * between giving up, waiting and take_over_lock(). The closing of the socket is the sign that the
 * holder has ended, so whoever waits keeps the connection open. The atomics are shared between the
 * owner's thread and the server's, and requests cross over as queued signals.
 */
#include "program/single_instance.h"

#include "platform/diagnostics.h"
#include "platform/foreground.h"
#include "platform/private_folder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>

#include <condition_variable>
#include <mutex>

using diagnostics::print_line;

namespace {

// SHOW and QUIT are requests, the other three are replies. A word travels as one line and is
// compared whole after trimming; answer() takes any request other than QUIT for SHOW.
const QByteArray SHOW = "show";
const QByteArray QUIT = "quit";
const QByteArray SHOWN = "shown";
const QByteArray QUITTING = "quitting";
const QByteArray CLOSING = "closing";

// A display name as a file-name part: ":0" -> "_0".
QString file_key(const QString& display)
{
    // A key maps to itself ("_0" stays "_0"). only_other_running() relies on this when it uses the
    // key from a lock file's name as a display name.
    QString key = display;
    return key.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")), QStringLiteral("_"));
}

int remaining(const QDeadlineTimer& deadline)
{
    // Held at 0 or above, because the socket's wait functions take -1 as no time limit.
    return int(std::max<qint64>(deadline.remainingTime(), 0));
}

}  // namespace

// Answers knocks on the server thread. Sockets told to wait for the end
// stay open: they close when this object goes, after the workers have.
// Requests reach the owner as its signals, emitted here and delivered on
// the owner's thread.
class InstanceServer : public QObject {
public:
    InstanceServer(QString socket_path, std::atomic<bool>& closing, std::atomic<int>& told_to_wait,
                   SingleInstance& owner)
        : socket_path_(std::move(socket_path)), closing_(closing), told_to_wait_(told_to_wait),
          owner_(owner)
    {
    }

    bool listen()
    {
        // A socket file left by a crashed run would block listen().
        QLocalServer::removeServer(socket_path_);
        server_ = std::make_unique<QLocalServer>();
        // Only processes of the same user may connect.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_.get(), &QLocalServer::newConnection, this, [this] { accept_all(); });
        if (server_->listen(socket_path_))
            return true;
        print_line(QStringLiteral("Cannot listen on %1: %2").arg(socket_path_, server_->errorString()));
        return false;
    }

private:
    void accept_all()
    {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(*socket); });
            // The request may have come in before readyRead was connected, and no signal would
            // follow for bytes already there.
            if (socket->canReadLine())
                answer(*socket);
        }
    }

    void answer(QLocalSocket& socket)
    {
        // Only whole lines are answered; a partial one stays in the socket's buffer until its
        // newline arrives.
        while (socket.canReadLine()) {
            const QByteArray request = socket.readLine().trimmed();
            // The exit outranks the word: once closing_ is set, SHOW and QUIT both get CLOSING,
            // and no signal reaches the owner.
            if (closing_) {
                reply(socket, CLOSING);
                ++told_to_wait_;
            } else if (request == QUIT) {
                reply(socket, QUITTING);
                emit owner_.request_received(true);
            } else {
                reply(socket, SHOWN);
                emit owner_.request_received(false);
            }
        }
    }

    static void reply(QLocalSocket& socket, const QByteArray& word)
    {
        socket.write(word + '\n');
        // Sends the reply now instead of at the event loop's next turn.
        socket.flush();
    }

    const QString socket_path_;
    // Borrowed from the SingleInstance, whose destructor ends the server thread before these
    // members go.
    std::atomic<bool>& closing_;
    std::atomic<int>& told_to_wait_;
    SingleInstance& owner_;
    std::unique_ptr<QLocalServer> server_;   // with it go the sockets it handed out
};

// The server's own thread: listens, answers until quit(), then closes the
// server and every socket still open. Hand-overs use standard primitives,
// which thread checkers see.
class ServerThread : public QThread {
public:
    ServerThread(QString socket_path, std::atomic<bool>& closing, std::atomic<int>& told_to_wait,
                 SingleInstance& owner)
        : socket_path_(std::move(socket_path)), closing_(closing), told_to_wait_(told_to_wait),
          owner_(owner)
    {
    }

    ~ServerThread() override
    {
        // quit() ends exec() in run(), which then destroys the InstanceServer on its own thread.
        // That closes the open sockets and so releases the programs in wait_for_end().
        quit();
        wait();
        std::lock_guard<std::mutex> lock(mutex_);   // its last touch was under the lock
    }

    void start_listening()
    {
        start();
        std::unique_lock<std::mutex> lock(mutex_);
        // Returns once run() has tried to listen, so a successful claim() does not come back
        // before that. The flag covers a notification sent before this wait began.
        started_.wait(lock, [this] { return listening_; });
    }

protected:
    void run() override
    {
        {
            // Built inside run() so that the server and its sockets belong to this thread, whose
            // event loop serves them.
            InstanceServer server(socket_path_, closing_, told_to_wait_, owner_);
            server.listen();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                listening_ = true;
            }
            started_.notify_all();
            exec();
        }
        // Pairs with the lock in the destructor: the server's end above is ordered before it by a
        // plain mutex, not only by QThread's wait().
        std::lock_guard<std::mutex> lock(mutex_);
    }

private:
    const QString socket_path_;
    std::atomic<bool>& closing_;
    std::atomic<int>& told_to_wait_;
    SingleInstance& owner_;
    std::mutex mutex_;
    std::condition_variable started_;
    bool listening_ = false;   // guarded by mutex_
};

SingleInstance::SingleInstance(const QString& folder, const QString& display, Waits waits,
                               QObject* parent)
    : QObject(parent),
      folder_(folder),
      display_(display),
      lock_path_(QDir(folder).filePath(QStringLiteral("velm-tarrow-%1.lock").arg(file_key(display)))),

      waits_(waits),
      lock_(lock_path_)
{
    lock_.setStaleLockTime(0);   // stale only when its owner is gone
    // Queued although sender and receiver are the same object: the signal is emitted on the server
    // thread, and only the queue brings it to this object's thread.
    connect(this, &SingleInstance::request_received, this, [this](bool quit) {
        if (quit)
            emit quit_requested();
        else
            emit activation_requested();
    }, Qt::QueuedConnection);
}

SingleInstance::SingleInstance(const QString& folder, const QString& display, QObject* parent)
    : SingleInstance(folder, display, Waits{}, parent)
{
}

SingleInstance::~SingleInstance()
{
    // The lock goes first: whoever waits for the end may start at once.
    lock_.unlock();
    // Closing the sockets wakes the waiting programs, and their next tryLock(0) does not wait.
    // With the lock still held at that moment they would knock again instead of starting.
    server_.reset();
}

QString SingleInstance::default_folder()
{
    QString why;
    const QString folder = private_folder::runtime_folder(&why);
    if (folder.isEmpty())
        print_line(why);
    return folder;
}

QString SingleInstance::current_display()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("none");
}

void SingleInstance::set_wait_notice(std::function<void()> on_wait, std::function<void()> until_end)
{
    on_wait_ = std::move(on_wait);
    wait_over_ = std::move(until_end);
}

bool SingleInstance::claim()
{
    if (folder_.isEmpty()) {
        // Better one more program than none, and never a lock where another
        // user could hold it.
        print_line(QStringLiteral("Single-instance lock unavailable (no private folder), starting anyway."));
        return true;
    }
    // Each round tries the lock and, when it is held, knocks. SHOWN ends the claim with false; an
    // ending holder is waited for; a silent one loses its lock file. The last two lead to another
    // try, three in all.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (lock_.tryLock(0))
            return listen();
        // Any other error means that the lock file itself cannot be used, which neither a knock
        // nor another round would change.
        if (lock_.error() != QLockFile::LockFailedError)
            break;
        // Has to precede the knock, since the holder may act on SHOW as soon as it reads it.
        allow_running_program_to_come_forward();
        Answer answer = knock(SHOW);
        if (answer.reply == SHOWN) {
            print_line(QStringLiteral("Velm Tarrow already runs on display %1: raised its window.")
                           .arg(display_));
            return false;
        }
        if (answer.reply == CLOSING) {
            print_line(QStringLiteral("Velm Tarrow on display %1 is ending; waiting for it to finish.")
                           .arg(display_));
            if (on_wait_)
                on_wait_();
            // The socket is there to dereference, because knock() returns a reply only together
            // with its open socket.
            const bool ended = wait_for_end(*answer.socket);
            if (wait_over_)
                wait_over_();
            // When the wait ran out, control falls through to the takeover, just as after a knock
            // without an answer.
            if (ended)
                continue;
        }
        take_over_lock();
    }
    // The folder is unusable: better one more program than none.
    print_line(QStringLiteral("Single-instance lock unavailable in %1, starting anyway.").arg(lock_path_));
    return true;
}

int SingleInstance::ask_to_quit()
{
    if (folder_.isEmpty()) {
        print_line(QStringLiteral("No private folder to find Velm Tarrow on display %1.").arg(display_));
        return 1;
    }
    if (!is_held()) {
        // Goes one step deep at most: only_other_running() passes over this object's own key, so
        // the program it returns has another display than "none".
        if (display_ == QLatin1String("none"))
            if (std::unique_ptr<SingleInstance> other = only_other_running())
                return other->ask_to_quit();
        print_line(QStringLiteral("No Velm Tarrow runs on display %1.").arg(display_));
        return 1;
    }
    Answer answer = knock(QUIT);
    // CLOSING serves as well as QUITTING: the holder is already on its way out and keeps this
    // socket open until its end.
    if (answer.reply != QUITTING && answer.reply != CLOSING) {
        print_line(QStringLiteral("Velm Tarrow on display %1 does not answer.").arg(display_));
        return 1;
    }
    print_line(QStringLiteral("Asked Velm Tarrow on display %1 to quit; it finishes the file in hand.")
                   .arg(display_));
    if (!wait_for_end(*answer.socket)) {
        print_line(QStringLiteral("Velm Tarrow did not end within %1 s.")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(waits_.shutdown).count()));
        return 1;
    }
    print_line(QStringLiteral("Velm Tarrow has ended."));
    return 0;
}

void SingleInstance::set_closing()
{
    closing_ = true;
}

QString SingleInstance::socket_path(qint64 pid) const
{
    // Display ":0" and process 4321 give velm-tarrow-_0-4321.socket. With the process in the name,
    // a new holder's socket does not collide with that of one still ending.
    return QDir(folder_).filePath(QStringLiteral("velm-tarrow-%1-%2.socket").arg(file_key(display_)).arg(pid));
}

bool SingleInstance::is_held()
{
    // Probes by taking the lock for a moment. A failure of another kind, such as a missing
    // permission, counts as not held.
    if (!lock_.tryLock(0))
        return lock_.error() == QLockFile::LockFailedError;
    lock_.unlock();
    return false;
}

std::unique_ptr<SingleInstance> SingleInstance::only_other_running()
{
    std::unique_ptr<SingleInstance> found;
    const QStringList locks = QDir(folder_).entryList({QStringLiteral("velm-tarrow-*.lock")}, QDir::Files);
    for (const QString& name : locks) {
        // The prefix has 12 characters and ".lock" has 5: "velm-tarrow-_0.lock" has 19, so 2 are
        // left, "_0".
        const QString display = name.mid(12, name.size() - 12 - 5);   // velm-tarrow-<key>.lock
        auto other = std::make_unique<SingleInstance>(folder_, display, waits_);
        // A lock file alone proves nothing, as it may be left from a crash; only a lock that
        // is_held() finds taken counts.
        if (display == file_key(display_) || !other->is_held())
            continue;
        if (found)
            return nullptr;   // more than one: which one is meant is unclear
        found = std::move(other);
    }
    return found;
}

bool SingleInstance::listen()
{
    // Sockets of earlier holders: crashed runs, or one still ending (its
    // open connections live on without the file).
    const QString own = socket_path(QCoreApplication::applicationPid());
    const QString pattern = QStringLiteral("velm-tarrow-%1-*.socket").arg(file_key(display_));
    // QDir::System is needed because sockets are not regular files and QDir::Files alone would
    // pass over them. The lock is held here, so the names removed belong to no current holder.
    for (const QString& name : QDir(folder_).entryList({pattern}, QDir::System | QDir::Files))
        if (QDir(folder_).filePath(name) != own)
            QFile::remove(QDir(folder_).filePath(name));
    server_ = std::make_unique<ServerThread>(own, closing_, told_to_wait_, *this);
    server_->start_listening();
    return true;
}

SingleInstance::Answer SingleInstance::knock(const QByteArray& request) const
{
    // The running program may still be starting: knock until it listens.
    const QDeadlineTimer deadline(waits_.answer.count());
    do {
        // The socket is the lock holder's own, named after its process.
        qint64 pid = 0;
        QString host, application;
        // Read anew in every round, because the lock can change hands between knocks and the
        // socket's name depends on its holder's process.
        if (!lock_.getLockInfo(&pid, &host, &application))
            return {};
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(socket_path(pid));
        if (socket->waitForConnected(remaining(deadline))) {
            socket->write(request + '\n');
            socket->waitForBytesWritten(remaining(deadline));
            // Waits on until a whole line is there; the deadline or a closed connection ends the
            // loop without one.
            while (!socket->canReadLine() && socket->waitForReadyRead(remaining(deadline))) {
            }
            if (!socket->canReadLine())
                return {};
            const QByteArray reply = socket->readLine().trimmed();
            return {reply, std::move(socket)};
        }
        // With the default waits, 2000 ms and pauses of 50 ms allow about 40 knocks at most.
        QThread::msleep(static_cast<unsigned long>(waits_.retry.count()));
    } while (!deadline.hasExpired());
    return {};
}

bool SingleInstance::wait_for_end(QLocalSocket& socket) const
{
    // A connection that is already closed means the holder has ended; waitForDisconnected() would
    // report false for it.
    if (socket.state() == QLocalSocket::UnconnectedState)
        return true;
    return socket.waitForDisconnected(int(waits_.shutdown.count()));
}

void SingleInstance::take_over_lock()
{
    qint64 pid = 0;
    QString host, application;
    // Serves the message only: the process is shown as 0 when the lock file cannot be read.
    lock_.getLockInfo(&pid, &host, &application);
    print_line(QStringLiteral("Velm Tarrow (process %1) holds the lock on display %2 but did not "
                              "answer within %3 ms; taking its lock over.")
                   .arg(pid)
                   .arg(display_)
                   .arg(waits_.answer.count()));
    // The silent holder keeps its open lock file; a new one replaces it.
    QFile::remove(lock_path_);
}
