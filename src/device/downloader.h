#pragma once

#include "device/copy_state.h"
#include "platform/worker_threads.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

// Copies the whole tree under a source root into the stored NoConvert
// folder on a thread of its own, and keeps a copy state for the window.
class Downloader {
public:
    // Starts the copy thread at once; the thread holds a share of the
    // returned object until it ends.
    static std::shared_ptr<Downloader> start(const QString& letter, WorkerThreads& workers);

    CopyState get_state() const;
    // Asks the copy to end after the file in hand. Does not wait.
    void stop();
    bool is_stopped() const;

    // (private members are the implementer's)
private:
    explicit Downloader(QString letter);
    void copy_files();

    QString letter_;
    std::atomic<bool> is_stopped_{false};
    mutable std::mutex state_mutex_;
    CopyState state_;
};
