#include "device/downloader.h"

#include "device/copy_percent.h"
#include "device/offload_record.h"
#include "device/tree_walker.h"
#include "no_convert_dir.h"
#include "platform/diagnostics.h"

#include <QFile>

namespace fs = std::filesystem;

namespace {

// Links told of by the count pass that the copy pass does not tell again;
// a drive with more (a hostile one) gets some told twice.
constexpr std::size_t MAX_REMEMBERED_LINKS = 10000;

QString text_of(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace

// ---- the two passes over the one walk -------------------------------------

// Counts the files the copy pass will handle; writes nothing.
class Downloader::CountVisitor : public TreeVisitor {
public:
    explicit CountVisitor(Downloader& owner) : owner_(owner) {}
    bool opens_files() const override { return false; }
    void file(const SourceEntry*, const fs::path&, const std::string&) override
    {
        ++owner_.file_count_;
    }
    void enter_folder(const fs::path&) override {}
    void leave_folder() override {}
    void outside(const std::string& route) override
    {
        diagnostics::print_line("Skipped link leading outside the drive: " + text_of(route));
        if (owner_.reported_links_.size() < MAX_REMEMBERED_LINKS)
            owner_.reported_links_.insert(route);
    }
    bool stopped() const override { return owner_.is_stopped(); }

private:
    Downloader& owner_;
};

// Copies each file reached, creating the folders on the way.
class Downloader::CopyVisitor : public TreeVisitor {
public:
    CopyVisitor(Downloader& owner, FileCopier& copier, TreeWalker& walker)
        : owner_(owner), copier_(copier), walker_(walker)
    {
    }
    bool opens_files() const override { return true; }
    void file(const SourceEntry* entry, const fs::path& name, const std::string& route) override
    {
        owner_.file_started(text_from_path(name), 0);
        copier_.copy(*entry, name, route, [this](std::uint64_t done, std::uint64_t total) {
            owner_.file_progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
        });
        owner_.file_done();
    }
    void enter_folder(const fs::path& name) override
    {
        // The walk never descends into its own output, should the
        // destination lie inside the source (and be made only now).
        walker_.exclude(copier_.enter_folder(name));
        if (!destination_excluded_)
            if (const std::optional<FolderIdentity> destination = copier_.destination_identity())
                walker_.exclude(*destination);
        destination_excluded_ = true;
    }
    void leave_folder() override { copier_.leave_folder(); }
    void outside(const std::string& route) override
    {
        // Said once: the count told of the links it met, this one came since.
        if (!owner_.reported_links_.count(route))
            diagnostics::print_line("Skipped link leading outside the drive: " + text_of(route));
    }
    bool stopped() const override { return owner_.is_stopped(); }

private:
    Downloader& owner_;
    FileCopier& copier_;
    TreeWalker& walker_;
    bool destination_excluded_ = false;
};

// ---- Downloader -----------------------------------------------------------

std::shared_ptr<Downloader> Downloader::start(const QString& letter, WorkerThreads& workers,
                                              std::optional<FolderIdentity> source_identity,
                                              CopyOptions options)
{
    std::shared_ptr<Downloader> downloader(
        new Downloader(letter, source_identity, std::move(options)));
    workers.start<Downloader>(downloader, [](Downloader& self) { self.copy_files(); });
    return downloader;
}

// The copy thread gets its own text, sharing no reference count with the
// caller's.
Downloader::Downloader(QString letter, std::optional<FolderIdentity> source_identity,
                       CopyOptions options)
    : letter_(letter.constData(), letter.size()), source_identity_(source_identity),
      options_(std::move(options))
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

void Downloader::copy_files()
{
    const QString no_convert = NoConvertDir::get_no_convert();
    OffloadRecord record(
        options_.record_folder.isEmpty() ? OffloadRecord::default_folder() : options_.record_folder,
        letter_, no_convert, options_.copier.read_back);
    try {
        fs::path destination_dir = path_from_text(no_convert);
        if (destination_dir.empty() || !destination_dir.is_absolute())
            fail("No NoConvert folder is stored; nothing was copied.");
        else
            run_passes(destination_dir, record);
    } catch (const std::exception& e) {
        fail(text_of(e.what()));
    } catch (...) {
        fail("The copy ended on an unknown error.");
    }
    end_record(record);
}

// Every copy leaves its record, whichever way it ended, and the record is
// there before 100 is shown.
void Downloader::end_record(OffloadRecord& record)
{
    QString result = get_state().error;
    if (result.isEmpty() && !complete_)
        result = "Stopped before the end; not reported as copied.";
    const QString path = record.finish(result);
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.record_path = path;
    if (complete_)
        state_.percent = 100;
}

void Downloader::run_passes(const fs::path& destination_dir, OffloadRecord& record)
{
    SourceFolder root = open_source();
    TreeWalker walker(root, options_.walk_budget);
    CopierSettings settings = options_.copier;
    settings.file_placed = [&record](const CopiedFile& file) { record.add(file); };
    settings.reading_back = [this](const std::string& route, std::uint64_t done,
                                   std::uint64_t total) { reading_back(route, done, total); };
    FileCopier copier(destination_dir, settings);
    if (const std::optional<FolderIdentity> destination = copier.destination_identity())
        walker.exclude(*destination);   // should it lie inside the source

    CountVisitor counting(*this);
    walker.walk(counting);
    if (is_stopped())
        return;
    if (options_.after_count)
        options_.after_count();
    if (file_count_ > 0) {
        CopyVisitor copying(*this, copier, walker);
        try {
            walker.walk(copying);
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
        copier.finish();
        if (is_stopped())
            return;
    }
    finish_copy();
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
        throw CopyError("The drive " + path_from_text(letter_).u8string()
                        + " is not the one that was found (unmounted or replaced); not copied.");
}

// The one place that decides on 100: the whole pass is done, named and
// flushed, and the root is still the drive that was asked for.
void Downloader::finish_copy()
{
    const std::optional<FolderIdentity> now = folder_identity(path_from_text(letter_));
    if (!now)
        throw CopyError("The drive " + path_from_text(letter_).u8string() + " is gone; not reported as copied.");
    check_source(*now);
    complete_ = true;
}

void Downloader::fail(const QString& line)
{
    diagnostics::print_line(line);
    stop();
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.error = line;
}

void Downloader::file_started(const QString& filename, std::int64_t total)
{
    ++file_number_;
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.filename = filename;
    state_.file_bytes_done = 0;
    state_.file_bytes_total = total;
    state_.verifying = false;
}

// A copy of this run read back before it gets its name; the percent keeps
// counting files handled.
void Downloader::reading_back(const std::string& route, std::uint64_t done, std::uint64_t total)
{
    if (is_stopped())
        return;
    const QString name = text_from_path(fs::path(route).filename());
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.verifying = done < total;
    state_.filename = name;
    state_.file_bytes_done = static_cast<qint64>(done);
    state_.file_bytes_total = static_cast<qint64>(total);
}

void Downloader::file_progress(std::int64_t done, std::int64_t total)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.file_bytes_done = done;
    state_.file_bytes_total = total;
}

void Downloader::file_done()
{
    const int percent = running_percent(file_number_, file_count_);
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.file_bytes_done = 0;
    state_.file_bytes_total = 0;
    state_.verifying = false;
    if (percent >= 0)
        state_.percent = percent;
}
