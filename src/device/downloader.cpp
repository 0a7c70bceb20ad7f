#include "device/downloader.h"

#include "device/copy_percent.h"
#include "device/downloader_passes.h"
#include "device/count_promise.h"
#include "device/drive_snapshot.h"
#include "copy/catalog.h"
#include "copy/offload_record.h"
#include "copy/record_index.h"
#include "device/tree_walker.h"
#include "platform/diagnostics.h"
#include "platform/timing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Drive files named in one line when some were counted and not met.
constexpr std::size_t MISSING_NAMED = 20;

using Code = CopyFailure::Code;

std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

// A failed system call, by its portable condition where there is one.
CopyFailure failure_of(const std::system_error& error)
{
    const std::error_condition condition = error.code().default_error_condition();
    const int value = condition.category() == std::generic_category() ? condition.value() : 0;
    return CopyFailure{Code::SystemError, {std::to_string(value)}};
}

}  // namespace

using downloader_passes::text_of;

namespace {

QString journal_note(DriveView view)
{
    switch (view) {
    case DriveView::journal_replayed:
        return QStringLiteral("replayed when the drive was mounted (the unit had stopped while writing)");
    case DriveView::journal_skipped:
        return QStringLiteral("not replayed (the drive was mounted without it): files may be missing");
    case DriveView::whole:
        break;
    }
    return {};
}

}  // namespace

// ---- Downloader -----------------------------------------------------------

namespace {

// Tests may give no settings: conf.xml now, with their replicator.
InsertionSettings settings_of(const CopyOptions& options)
{
    if (options.settings)
        return *options.settings;
    InsertionSettings settings = InsertionSettings::read(nullptr);
    settings.replicator = options.replicator;
    if (settings.replicator)
        settings.replicas_unavailable.clear();
    return settings;
}

}  // namespace

std::shared_ptr<Downloader> Downloader::start(const QString& letter, WorkerThreads& workers,
                                              std::optional<FolderIdentity> source_identity,
                                              CopyOptions options)
{
    const InsertionSettings settings = settings_of(options);   // before the options move
    std::shared_ptr<Downloader> downloader(new Downloader(letter, source_identity, settings, std::move(options)));
    workers.start<Downloader>(downloader, [](Downloader& self) { self.copy_files(); });
    return downloader;
}

// The copy thread gets its own text, sharing no reference count with the
// caller's.
Downloader::Downloader(QString letter, std::optional<FolderIdentity> source_identity,
                       const InsertionSettings& settings, CopyOptions options)
    : letter_(letter.constData(), letter.size()), source_identity_(source_identity),
      options_(std::move(options)), no_convert_(settings.no_convert),
      replicas_(settings, [this](const std::function<void(CopyState&)>& change) {
          std::lock_guard<std::mutex> lock(state_mutex_);
          change(state_);
      })
{
}

Downloader::~Downloader() = default;

CopyState Downloader::get_state() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A deep copy: the caller's texts share no reference count with the
    // copy thread's, so their lifetime never depends on the other thread.
    CopyState copy = state_;
    copy.filename = QString(state_.filename.constData(), state_.filename.size());
    copy.error = QString(state_.error.constData(), state_.error.size());
    copy.record_path = QString(state_.record_path.constData(), state_.record_path.size());
    return copy;
}

void Downloader::stop()
{
    is_stopped_ = true;
}

bool Downloader::is_stopped() const
{
    return is_stopped_;
}

bool Downloader::wait_until_ended(std::chrono::milliseconds longest) const
{
    std::unique_lock<std::mutex> lock(end_mutex_);
    return end_changed_.wait_for(lock, longest, [this] { return ended_; });
}

void Downloader::mark_ended()
{
    {
        std::lock_guard<std::mutex> lock(end_mutex_);
        ended_ = true;
    }
    end_changed_.notify_all();
}

void Downloader::copy_files()
{
    const QString no_convert = no_convert_;
    catalog_ = open_catalog();
    OffloadRecord record(record_folder(), letter_, no_convert, options_.copier.read_back,
                         journal_note(options_.drive_view), catalog_);
    try {
        fs::path destination_dir = path_from_text(no_convert);
        if (destination_dir.empty() || !destination_dir.is_absolute())
            fail({Code::NoFolderStored, {}}, "No NoConvert folder is stored; nothing was copied.");
        else {
            replicas_.start(record.path(), no_convert);
            run_passes(destination_dir, record);
        }
    } catch (const CopyError& e) {
        fail(e.failure(), text_of(e.what()));
    } catch (const std::system_error& e) {
        fail(failure_of(e), text_of(e.what()));
    } catch (const std::exception& e) {
        fail({Code::Other, {}}, text_of(e.what()));
    } catch (...) {
        fail({Code::Other, {}}, "The copy ended on an unknown error.");
    }
    end_record(record);
    replicas_.release_hold();
    catalog_.reset();
    mark_ended();
}

// The catalog beside the records; one that cannot be opened is said, and
// every present file is then judged by its bytes.
std::shared_ptr<Catalog> Downloader::open_catalog()
{
    try {
        return std::make_shared<Catalog>(Catalog::path_beside(record_folder()), record_folder(),
                                         Timing{}.catalog_busy);
    } catch (const sqlite::Error& e) {
        const QString line = "The offload catalog cannot be opened: " + QString::fromUtf8(e.what()) + ".";
        diagnostics::print_line(line);
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_.record_error = line;
        return nullptr;
    }
}

QString Downloader::record_folder() const
{
    return options_.record_folder.isEmpty() ? OffloadRecord::default_folder() : options_.record_folder;
}

CopierSettings Downloader::copier_settings(const QString& no_convert, OffloadRecord& record)
{
    CopierSettings settings = options_.copier;
    settings.file_placed = [this, &record, observer = options_.copier.file_placed](const CopiedFile& file) {
        record.add(file);
        file_placed(file);
        replicas_.file_placed(file);
        if (observer)
            observer(file);
    };
    // A batch's lines are on stable storage before any of its names is given.
    settings.naming_batch = [&record](const std::vector<CopiedFile>& planned) {
        record.add_naming(planned);
        record.make_durable();
    };
    settings.batch_committed = [this, &record] {
        record.make_durable();
        // Named and on stable storage: the replicas take them from NoConvert
        // while the next batch is read.
        replicas_.hand_over();
        if (!record.failure().isEmpty()) {
            std::lock_guard<std::mutex> lock(state_mutex_);
            state_.record_error = record.failure();
        }
    };
    // Earlier insertions vouch only for this drive's own files.
    if (catalog_) {
        const VolumeFacts drive = volume_facts(letter_);
        settings.recorded = [catalog = catalog_, no_convert = QFile::encodeName(no_convert),
                             key = drive_key(drive.label.toUtf8(), drive.uuid.toUtf8())](
                                const std::string& stored, const std::string& route, std::uint64_t size,
                                std::int64_t modified_ns) -> std::vector<copy_policy::Recorded> {
            try {
                return catalog->recorded(no_convert, key, stored, route, size, modified_ns);
            } catch (const sqlite::Error&) {
                return {};   // in doubt: the bytes tell
            }
        };
    }
    settings.stopped = [this, also = options_.copier.stopped] { return is_stopped() || (also && also()); };
    settings.reading_back = [this](const std::string& route, std::uint64_t done,
                                   std::uint64_t total) { reading_back(route, done, total); };
    settings.temporaries_list = temporaries_list_of(record_folder(), path_from_text(no_convert));
    return settings;
}

std::filesystem::path Downloader::temporaries_list_of(const QString& record_folder,
                                                      const fs::path& no_convert)
{
    // By the folder's identity, not its path text: the same NoConvert
    // reached through a linked parent is swept too. A folder that cannot
    // be looked at is refused by the copier anyway; its path names it.
    const std::optional<FolderIdentity> identity = folder_identity(no_convert);
    const QString key = identity
        ? QString::number(identity->first, 16) + '-' + QString::number(identity->second, 16)
        : QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(text_from_path(no_convert)),
                                                       QCryptographicHash::Sha1)
                                  .toHex());
    return path_from_text(QFileInfo(record_folder).absolutePath() + "/temporaries/" + key);
}

// Every copy leaves its record, whichever way it ended, and the record is
// there before 100 is shown.
void Downloader::end_record(OffloadRecord& record)
{
    if (complete_ && (replicas_.refused() || (replicas_.active() && replicas_.green_waits()))) {
        end_record_after_replicas(record);
        return;
    }
    QString result = get_state().error;
    if (result.isEmpty() && !complete_)
        result = "Stopped before the end; not reported as copied.";
    const QString path = record.finish(result, bytes_read_);
    publish_record(path, record);
    if (complete_ && replicas_.active()) {
        // The last files and the record in one write to the queue; green
        // does not wait for them.
        replicas_.hand_over(replicas_.record_items(path, record_folder()));
        replicas_.show(true);
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (complete_)
        state_.percent = 100;
}

// Green waits for the replicas, and so does the record's result: it says
// green only once every replica verified the drive, and the record follows
// to the replicas complete. A unit that never goes green (unplugged, the
// program quitting, a replica refused) never has a record saying so.
void Downloader::end_record_after_replicas(OffloadRecord& record)
{
    record.local_copy_ended();
    publish_record(record.path(), record);
    const auto stopped = [this] { return is_stopped(); };
    if (replicas_.active())
        replicas_.hand_over();   // the last files, to the replicas not refused
    bool verified = false;
    if (replicas_.refused())
        replicas_.wait_refused(stopped);
    else
        verified = replicas_.await(stopped);
    const QString result = verified ? QString()
        : replicas_.refused()
        ? QStringLiteral("A replica cannot take the drive's files; not reported as copied.")
        : QStringLiteral("Stopped before every replica verified the drive; not reported as copied.");
    const QString path = record.finish(result, bytes_read_);
    publish_record(path, record);
    if (replicas_.active())
        replicas_.hand_over(replicas_.record_items(path, record_folder()));
    if (!verified)
        return;
    replicas_.show(false);
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.percent = 100;
}

void Downloader::publish_record(const QString& path, const OffloadRecord& record)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.record_path = path;
    state_.record_error = record.failure();
}

void Downloader::run_passes(const fs::path& destination_dir, OffloadRecord& record)
{
    SourceFolder root = open_source();
    TreeWalker walker(root, options_.walk_budget);
    FileCopier copier(destination_dir, copier_settings(text_from_path(destination_dir), record));
    walker.exclude(copier.destination_identity());   // should it lie on the drive

    CountPromise promise;
    snapshot_ = std::make_unique<DriveSnapshot>();
    CountVisitor counting(*this, promise, *snapshot_);
    walker.walk(counting);
    promise.seal();
    snapshot_->seal();
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_.drive_bytes_total = static_cast<qint64>(counting.bytes());
    }
    if (is_stopped())
        return;
    check_room(walker, destination_dir, counting.bytes());
    if (options_.after_count)
        options_.after_count();
    if (file_count_ > 0 || count_unreadable_ > 0) {
        copy_pass(copier, walker, promise, record);
        if (is_stopped())
            return;
    }
    if (options_.after_copy)
        options_.after_copy();
    finish_copy(copier, promise, record);
    check_drive_unchanged(walker, record);
    if (is_stopped())
        return;
    complete_ = true;
}

// A drive that cannot fit is refused before anything is written, rather
// than half-way through.
void Downloader::check_room(TreeWalker& walker, const fs::path& destination_dir,
                            std::uint64_t drive_bytes)
{
    const QStorageInfo volume(text_from_path(destination_dir));
    const qint64 free = volume.isValid() ? volume.bytesAvailable() : -1;
    if (free < 0 || static_cast<std::uint64_t>(free) >= drive_bytes)
        return;
    NeedVisitor needing(*this, destination_dir);
    walker.walk(needing);
    if (needing.bytes() > static_cast<std::uint64_t>(free))
    {
        const std::string free_mb = number(std::uint64_t(free) >> 20);
        const std::string needed_mb = number((needing.bytes() + (1 << 20) - 1) >> 20);
        throw CopyError(Code::NoRoom, {free_mb, needed_mb},
                        "NoConvert has " + free_mb + " MB free and the drive needs " + needed_mb
                            + " MB; nothing was copied.");
    }
}

void Downloader::copy_pass(FileCopier& copier, TreeWalker& walker, CountPromise& promise,
                           OffloadRecord& record)
{
    const bool destination_on_drive =
        source_identity_ && copier.destination_identity().first == source_identity_->first;
    CopyVisitor copying(*this, copier, walker, promise, record, destination_on_drive);
    try {
        walker.walk(copying);
    } catch (const CopyStopped&) {
        // Quitting: the copier's end discards every copy not yet named.
        stop();
        return;
    } catch (...) {
        // The files copied before the failure are sound: name them
        // (the window keeps showing the file that failed).
        stop();
        try {
            copier.finish();
        } catch (...) {
            // The first failure is the one to tell.
        }
        throw;
    }
    // A stop names nothing more: what is not named yet is discarded.
    if (!is_stopped())
        copier.finish();
}

SourceFolder Downloader::open_source()
{
    SourceFolder root = SourceFolder::open_root(path_from_text(letter_));
    if (!source_identity_)
        source_identity_ = root.identity();
    check_source(root.identity());
    return root;
}

void Downloader::check_source(const FolderIdentity& identity) const
{
    if (source_identity_ && identity != *source_identity_)
        throw CopyError(Code::DriveNotTheSame, {letter_.toStdString()},
                        "The drive " + path_from_text(letter_).u8string()
                            + " is not the one that was found (unmounted or replaced); not copied.");
}

// The one place that decides on 100: the whole pass is done, named and
// flushed, every file counted was met and read, NoConvert is still the
// folder written into, and the root is still the drive that was asked for.
void Downloader::finish_copy(const FileCopier& copier, CountPromise& promise, OffloadRecord& record)
{
    if (const std::size_t missing = promise.missing_count()) {
        QStringList names;
        for (const std::string& route : promise.missing(MISSING_NAMED)) {
            record.add_unreadable(route, "counted, then gone from the drive's listing");
            names << text_of(route);
        }
        throw CopyError(Code::FilesVanished, {number(missing), names.join(", ").toStdString()},
                        QString("%1 file(s) of the drive were counted and then not found: %2; "
                                "not reported as copied.")
                            .arg(missing)
                            .arg(names.join(", "))
                            .toStdString());
    }
    // The count's own: entries the copy read after all are not the drive
    // that was counted.
    const int unreadable = std::max(get_state().files_unreadable, count_unreadable_);
    if (unreadable > 0)
        throw CopyError(Code::FilesUnreadable, {number(std::uint64_t(unreadable))},
                        QString("%1 file(s) of the drive could not be read; not reported as copied.")
                            .arg(unreadable)
                            .toStdString());
    if (!copier.destination_in_place())
        throw CopyError(Code::NoConvertMoved, {no_convert_.toStdString()},
                        "The NoConvert folder " + path_from_text(no_convert_).u8string()
                            + " was moved, replaced or removed during the copy; not reported as copied.");
    const std::optional<FolderIdentity> now = folder_identity(path_from_text(letter_));
    if (!now)
        throw CopyError(Code::DriveGone, {letter_.toStdString()},
                        "The drive " + path_from_text(letter_).u8string() + " is gone; not reported as copied.");
    check_source(*now);
    check_drive_view();
}

void Downloader::check_drive_view() const
{
    if (options_.drive_view == DriveView::journal_skipped)
        throw CopyError(CopyFailure::Code::JournalSkipped, {},
                        "The drive is mounted without replaying its journal, which may hold its newest "
                        "files; not reported as copied. Unmount it and plug the unit in again.");
}

// The drive must have stood still: a file added, removed or changed since
// the count (a drive mounted for writing elsewhere) is not in NoConvert as
// it is now. Reads no file data.
void Downloader::check_drive_unchanged(TreeWalker& walker, OffloadRecord& record)
{
    DriveChanges changes(*snapshot_, MISSING_NAMED);
    ClosingVisitor closing(*this, changes);
    walker.walk(closing);
    if (is_stopped() || changes.none())
        return;
    QStringList names;
    for (const std::string& route : changes.names()) {
        record.add_unreadable(route, "added or changed on the drive during the copy");
        names << text_of(route);
    }
    throw CopyError(CopyFailure::Code::DriveChanged, {names.join(", ").toStdString()},
                    QString("The drive changed during the copy: %1 file(s) added or changed, %2 removed%3; "
                            "not reported as copied. Plug the unit in again.")
                        .arg(changes.added_or_changed())
                        .arg(changes.removed())
                        .arg(names.isEmpty() ? QString() : ": " + names.join(", "))
                        .toStdString());
}

void Downloader::stopped_at(const std::string& route)
{
    const QString line = "Stopped while copying " + text_of(route) + "; its copy was discarded, "
                         "nothing after it was named; not reported as copied.";
    diagnostics::print_line(line);
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.error = line;
    state_.failure = CopyFailure{CopyFailure::Code::Stopped, {route}};
}

void Downloader::fail(const CopyFailure& failure, const QString& line)
{
    diagnostics::print_line(line);
    stop();
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.error = line;
    state_.failure = failure;
}

// `size` as far as known (the copy pass learns it from the open file): the
// drive's bytes move on by it once the file is done.
void Downloader::file_started(const QString& filename, std::int64_t size)
{
    ++file_number_;
    file_size_ = size;
    std::lock_guard<std::mutex> lock(state_mutex_);
    moving_file_ = true;
    state_.filename = filename;
    state_.file_bytes_done = 0;
    state_.file_bytes_total = size;
    state_.verifying = false;
}

// A copy of this run read back before it gets its name, on the
// committer's thread; the percent keeps counting files handled. Shown only
// while no file of the drive is in hand (the last batch's, mostly): the
// file being read from the drive says more.
void Downloader::reading_back(const std::string& route, std::uint64_t done, std::uint64_t total)
{
    if (is_stopped())
        return;
    const QString name = text_from_path(fs::path(route).filename());
    CopyState seen;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (moving_file_)
            return;
        state_.verifying = done < total;
        state_.filename = name;
        state_.file_bytes_done = static_cast<qint64>(done);
        state_.file_bytes_total = static_cast<qint64>(total);
        if (options_.progress_seen)
            seen = state_;
    }
    if (options_.progress_seen)
        options_.progress_seen(seen);
}

// The whole drive's bytes grow with the file in hand.
void Downloader::file_progress(std::int64_t done, std::int64_t total)
{
    CopyState seen;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        state_.file_bytes_done = done;
        state_.file_bytes_total = total;
        file_size_ = qMax<qint64>(file_size_, total);
        state_.drive_bytes_done = drive_bytes_before_file_ + done;
        if (options_.progress_seen)
            seen = state_;
    }
    if (options_.progress_seen)
        options_.progress_seen(seen);
}

void Downloader::file_done()
{
    const int percent = running_percent(file_number_, file_count_);
    drive_bytes_before_file_ += file_size_;
    file_size_ = 0;
    std::lock_guard<std::mutex> lock(state_mutex_);
    moving_file_ = false;
    state_.drive_bytes_done = drive_bytes_before_file_;
    state_.file_bytes_done = 0;
    state_.file_bytes_total = 0;
    state_.verifying = false;
    if (percent >= 0)
        state_.percent = percent;
}

void Downloader::file_placed(const CopiedFile& file)
{
    const bool present = file.outcome == CopiedFile::Outcome::present;
    if (!present)
        bytes_read_ += file.size;
    else
        file_size_ = qMax<qint64>(file_size_, qint64(file.size));   // told on the copy thread, in copy()
    std::lock_guard<std::mutex> lock(state_mutex_);
    (present ? state_.files_present : state_.files_copied) += 1;
    if (!present && file.stored != file.route)
        state_.files_beside += 1;
}

// Noted everywhere and left behind: nothing can be done about it on the
// unit, and the next insertion tries it again.
// Named on screen as well: the user can rename that file on the unit.
void Downloader::name_refused(const std::string& route, const QString& reason, OffloadRecord& record)
{
    file_unreadable(route, reason, record);
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.names_refused << downloader_passes::text_of(route);
}

void Downloader::file_unreadable(const std::string& route, const QString& reason,
                                 OffloadRecord& record)
{
    diagnostics::print_line(reason);
    record.add_unreadable(route, reason);
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.files_unreadable += 1;
}
