#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class QLocalServer;

// One running program per user session. The first start holds a lock file
// and listens on a local socket beside it; a later start finds the lock
// held, knocks on that socket so the running program brings its window to
// the front, and is told to exit.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder` holds the lock file and the socket: a per-user location.
    explicit SingleInstance(const QString& folder,
                            std::chrono::milliseconds knock_wait = std::chrono::seconds(2),
                            QObject* parent = nullptr);
    ~SingleInstance() override;

    // The per-user runtime folder (XDG_RUNTIME_DIR, else a private folder
    // in the temporary location).
    static QString default_folder();

    // True when this is the only running program (it now holds the lock
    // and listens); false when another one runs and has been asked to show
    // its window.
    bool claim();

signals:
    // Another start asked this program to show its window.
    void activation_requested();

private:
    bool listen();
    bool knock() const;
    void on_new_connection();

    const QString lock_path_;
    const QString socket_path_;
    const std::chrono::milliseconds knock_wait_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
};
