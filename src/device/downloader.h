#pragma once

#include "device/copy_state.h"
#include "device/insertion_settings.h"
#include "device/replica_handover.h"
#include "copy/file_copier.h"
#include "platform/partition_facility.h"
#include "platform/file_system.h"
#include "platform/worker_threads.h"

class TreeWalker;
class Replicator;
struct ReplicaItem;

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Bounds of one copy, and seams for tests.
struct CopyOptions {
    CopierSettings copier;
    // Entries one pass may open before the copy gives up (links can make a
    // small drive look endless).
    std::uint64_t walk_budget = 20'000'000;
    // Tests: runs between the count pass and the copy pass.
    std::function<void()> after_count;
    // Tests: called with the state after each step of progress within a
    // file, and of its read-back, on the thread doing it (it may hold the
    // copy there).
    std::function<void(const CopyState&)> progress_seen;
    // Where the offload record goes; empty: the per-user data folder's.
    // The list of temporaries in hand lives beside it.
    QString record_folder;
    // What the mount shows of the drive: a view that may miss files is
    // copied, but never reported as complete.
    DriveView drive_view = DriveView::whole;
    // Tests: runs after the copy pass, before the closing look at the drive.
    std::function<void()> after_copy;
    // The insertion's settings, read once on the thread that starts the
    // copy; empty: conf.xml is read by Downloader::start, with `replicator`.
    std::optional<InsertionSettings> settings;
    // Tests, without `settings`: takes the drive's files to the replicas
    // conf.xml names; null: no replication (nor any waiting for it).
    std::shared_ptr<Replicator> replicator;
};

// Copies the whole tree under a source root into the stored NoConvert
// folder on a thread of its own, and keeps a copy state for the window.
// 100 means: every file of that drive is in NoConvert, complete and on
// stable storage.
class OffloadRecord;
class Catalog;

class CountPromise;
class DriveSnapshot;

class Downloader {
public:
    // Starts the copy thread at once; the thread holds a share of the
    // returned object until it ends. `source_identity` is the drive root's
    // identity taken when the unit's drive was found: a root that is no
    // longer that file system is never reported as copied. Without one the
    // root's identity at the start of the copy is used.
    static std::shared_ptr<Downloader> start(const QString& letter, WorkerThreads& workers,
                                             std::optional<FolderIdentity> source_identity = {},
                                             CopyOptions options = {});
    ~Downloader();

    // The list of temporaries kept for the NoConvert folder `no_convert`,
    // beside the records in `record_folder`: one for each folder, named by
    // its identity (device and inode), so every path that leads to it
    // finds the same list.
    static std::filesystem::path temporaries_list_of(const QString& record_folder,
                                                     const std::filesystem::path& no_convert);

    CopyState get_state() const;
    // Asks the copy to end within moments: the file in hand is discarded,
    // nothing more is named. Does not wait.
    void stop();
    bool is_stopped() const;
    // Waits until the copy thread has let go of the drive and NoConvert,
    // at most `longest`; true once it has.
    bool wait_until_ended(std::chrono::milliseconds longest) const;

private:
    class CountVisitor;
    class CopyVisitor;
    class NeedVisitor;
    class ClosingVisitor;

    Downloader(QString letter, std::optional<FolderIdentity> source_identity, const InsertionSettings& settings,
               CopyOptions options);
    void copy_files();
    QString record_folder() const;
    std::shared_ptr<Catalog> open_catalog();
    CopierSettings copier_settings(const QString& no_convert, OffloadRecord& record);
    void run_passes(const std::filesystem::path& destination_dir, OffloadRecord& record);
    void copy_pass(FileCopier& copier, TreeWalker& walker, CountPromise& promise,
                   OffloadRecord& record);
    void end_record(OffloadRecord& record);
    void check_room(TreeWalker& walker, const std::filesystem::path& destination_dir,
                    std::uint64_t drive_bytes);
    SourceFolder open_source();
    void check_source(const FolderIdentity& identity) const;
    void finish_copy(const FileCopier& copier, CountPromise& promise, OffloadRecord& record);
    void check_drive_unchanged(TreeWalker& walker, OffloadRecord& record);
    void check_drive_view() const;
    void stopped_at(const std::string& route);
    void mark_ended();
    void fail(const CopyFailure& failure, const QString& line);

    void file_started(const QString& filename, std::int64_t size);
    void file_progress(std::int64_t done, std::int64_t total);
    void reading_back(const std::string& route, std::uint64_t done, std::uint64_t total);
    void end_record_after_replicas(OffloadRecord& record);
    void publish_record(const QString& path, const OffloadRecord& record);
    void file_done();
    void file_placed(const CopiedFile& file);
    void file_unreadable(const std::string& route, const QString& reason, OffloadRecord& record);
    void name_refused(const std::string& route, const QString& reason, OffloadRecord& record);

    QString letter_;
    std::optional<FolderIdentity> source_identity_;
    CopyOptions options_;
    const QString no_convert_;   // the insertion's, read before the copy thread starts
    std::atomic<bool> is_stopped_{false};
    mutable std::mutex end_mutex_;
    mutable std::condition_variable end_changed_;
    bool ended_ = false;   // guarded by end_mutex_
    mutable std::mutex state_mutex_;
    std::shared_ptr<Catalog> catalog_;   // during the copy
    bool moving_file_ = false;   // guarded by state_mutex_: a file of the drive is in hand
    CopyState state_;

    // Copy thread only.
    int file_count_ = 0;
    int count_unreadable_ = 0;   // entries the count could not read
    int file_number_ = 0;
    std::uint64_t bytes_read_ = 0;
    qint64 drive_bytes_before_file_ = 0;   // of the files handled before the one in hand
    qint64 file_size_ = 0;                 // of the file in hand, as counted
    bool complete_ = false;   // 100 once the record is written
    std::set<std::string> reported_links_;
    std::unique_ptr<DriveSnapshot> snapshot_;   // the drive as counted
    ReplicaHandover replicas_;   // after state_mutex_ and state_, which it publishes to
};
