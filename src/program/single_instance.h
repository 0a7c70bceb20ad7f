#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QLocalSocket;
class ServerThread;

// One running program per user and display. The first start holds a lock
// file and answers on a local socket beside it, named after its process, from a thread of its own so
// it answers also while the window's thread is busy with the exit. A later
// start knocks there: a running program brings its window to the front, one
// that is ending makes the newcomer wait for its end, and one that does not
// answer at all loses its lock after a bounded wait. Every outcome is told
// in one line.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    struct Waits {
        std::chrono::milliseconds answer{2000};       // for a running program's answer
        std::chrono::milliseconds retry{50};          // between knocks while it starts
        std::chrono::milliseconds shutdown{600000};   // for an ending program's last file
    };

    // `folder` holds the lock file and the socket: a per-user location;
    // `display` names the display they belong to.
    SingleInstance(const QString& folder, const QString& display, Waits waits,
                   QObject* parent = nullptr);
    SingleInstance(const QString& folder, const QString& display, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The per-user private folder (XDG_RUNTIME_DIR when only this user can
    // reach it, else one in the user's cache; never the shared temporary
    // folder): empty, with a line saying why, when there is none. With an
    // empty folder the program starts without the lock.
    static QString default_folder();
    // This process's display: DISPLAY, else WAYLAND_DISPLAY, else "none".
    static QString current_display();

    // True when this is now the only running program on the display (it
    // holds the lock and answers); false when another one runs and was
    // asked to show its window.
    bool claim();
    // Asks the program running on the display to quit and waits for its
    // end: the process's exit status (0 once it has ended). Without a
    // display (a shell on a headless station), the user's only running
    // program on any display is asked.
    int ask_to_quit();
    // The exit has begun: later knocks are told to wait for the end.
    void set_closing();
    // Called (on the claiming thread) when claim() is about to wait for an
    // ending program, so that the wait can be shown on screen; `until_end`
    // is called once the wait is over.
    void set_wait_notice(std::function<void()> on_wait, std::function<void()> until_end);
    // How many knocks have been told so (tests).
    int told_to_wait() const { return told_to_wait_; }

signals:
    // Another start asked this program to show its window.
    void activation_requested();
    // `--quit` asked this program to exit.
    void quit_requested();
    // Internal: a request as the answering thread got it. Delivered on this
    // object's thread, where it becomes one of the two above; requests that
    // arrive before the window is connected wait in the event queue.
    void request_received(bool quit);

private:
    struct Answer {
        QByteArray reply;
        std::unique_ptr<QLocalSocket> socket;   // open while the program lives
    };

    bool listen();
    bool is_held();
    QString socket_path(qint64 pid) const;
    std::unique_ptr<SingleInstance> only_other_running();
    Answer knock(const QByteArray& request) const;
    bool wait_for_end(QLocalSocket& socket) const;
    void take_over_lock();

    const QString folder_;
    const QString display_;
    const QString lock_path_;
    const Waits waits_;
    QLockFile lock_;
    std::atomic<bool> closing_{false};
    std::atomic<int> told_to_wait_{0};
    std::unique_ptr<ServerThread> server_;   // answers knocks while this lives
    std::function<void()> on_wait_;
    std::function<void()> wait_over_;
};
