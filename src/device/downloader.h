#pragma once

#include "device/copy_state.h"
#include "platform/file_copier.h"
#include "platform/file_system.h"
#include "platform/worker_threads.h"

#include <QString>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

class TreeWalker;

// Copies the whole tree under a source root into the stored NoConvert
// folder on a thread of its own, and keeps a copy state for the window.
class Downloader {
public:
    // Starts the copy thread at once; the thread holds a share of the
    // returned object until it ends. `source_identity` is the drive root's
    // identity taken when the unit's drive was found: a root that is no
    // longer that file system is never reported as copied. Without one the
    // root's identity at the start of the copy is used.
    static std::shared_ptr<Downloader> start(const QString& letter, WorkerThreads& workers,
                                             std::optional<FolderIdentity> source_identity = {});
    ~Downloader();

    CopyState get_state() const;
    // Asks the copy to end after the file in hand. Does not wait.
    void stop();
    bool is_stopped() const;

    // (private members are the implementer's)
private:
    using Path = std::filesystem::path;

    Downloader(QString letter, std::optional<FolderIdentity> source_identity);
    void copy_files();
    void run_passes(const Path& source, const Path& destination_dir);
    void count_files(const Path& path_from, const Path& path_to);
    void copy_recursion(const Path& path_from, const Path& path_to);
    // False when copying failed: the error is reported and the copy stopped.
    bool copy_one(const Path& path_from, const Path& path_to, const QString& name);
    void copy_if_changed(const Path& path_from, const Path& path_to);
    void enter_target_folder(const Path& path_to);
    int get_percent() const;
    void set_percent(int percent);
    void set_filename(const QString& filename);

    static bool is_ignored(const Path& name);

    QString letter_;
    std::optional<FolderIdentity> source_identity_;
    std::atomic<bool> is_stopped_{false};
    mutable std::mutex state_mutex_;
    CopyState state_;

    // Copy thread only.
    int file_count_ = 0;
    int file_number_ = 0;
    std::unique_ptr<TreeWalker> walker_;
    FileCopier copier_;
};
