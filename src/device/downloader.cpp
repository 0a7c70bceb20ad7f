#include "device/downloader.h"

#include "device/copy_percent.h"
#include "device/tree_walker.h"
#include "no_convert_dir.h"
#include "platform/file_system.h"

#include <array>
#include <iostream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Names skipped at every depth, files and folders alike (case-sensitive).
const std::array<fs::path, 3> ignore_list = {"lost+found", "System Volume Information",
                                             "personal.id"};

// The status of `path`, following links; not_found only when nothing is
// there. Throws std::filesystem::filesystem_error when it cannot be tested.
fs::file_status status_of(const fs::path& path)
{
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("cannot test", path, error);
    return status;
}

}  // namespace

std::shared_ptr<Downloader> Downloader::start(const QString& letter, WorkerThreads& workers,
                                              std::optional<FolderIdentity> source_identity)
{
    std::shared_ptr<Downloader> downloader(new Downloader(letter, source_identity));
    workers.start<Downloader>(downloader, [](Downloader& self) { self.copy_files(); });
    return downloader;
}

// The copy thread gets its own text, sharing no reference count with the
// caller's.
Downloader::Downloader(QString letter, std::optional<FolderIdentity> source_identity)
    : letter_(letter.constData(), letter.size()), source_identity_(source_identity)
{
}

Downloader::~Downloader() = default;

CopyState Downloader::get_state() const
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A deep copy: the caller's text shares no reference count with the copy
    // thread's, so its lifetime never depends on the other thread.
    CopyState copy;
    copy.percent = state_.percent;
    copy.filename = QString(state_.filename.constData(), state_.filename.size());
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
    try {
        fs::path destination_dir = path_from_text(NoConvertDir::get_no_convert());
        if (destination_dir.empty() || !destination_dir.is_absolute()) {
            std::cout << "No NoConvert folder is stored; nothing was copied." << std::endl;
            return;
        }
        run_passes(path_from_text(letter_), destination_dir);
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
    } catch (...) {
        std::cout << "The copy ended on an unknown error." << std::endl;
    }
}

void Downloader::run_passes(const Path& source, const Path& destination_dir)
{
    walker_ = std::make_unique<TreeWalker>(source);
    walker_->exclude(destination_dir);   // should it lie inside the source

    // Each pass enters a folder before walking it, so none is walked twice.
    walker_->begin_pass(true);
    if (walker_->enter(source))
        count_files(source, destination_dir);
    if (is_stopped())
        return;
    if (file_count_ > 0) {
        walker_->begin_pass(false);
        walker_->enter(source);
        copy_recursion(source, destination_dir);
        if (is_stopped())
            return;
        flush_file_system(destination_dir);   // 100 means on stable storage
    }
    set_percent(100);
}

void Downloader::count_files(const Path& path_from, const Path& path_to)
{
    for (const fs::directory_entry& entry : walker_->list(path_from)) {
        if (is_stopped())
            return;
        Path name = entry.path().filename();
        if (is_ignored(name))
            continue;
        TreeWalker::Kind kind = walker_->classify(entry);
        if (kind == TreeWalker::Kind::file)
            ++file_count_;
        else if (kind == TreeWalker::Kind::folder && walker_->enter(entry.path()))
            count_files(entry.path(), path_to / name);
    }
}

void Downloader::copy_recursion(const Path& path_from, const Path& path_to)
{
    if (is_stopped())
        return;
    for (const fs::directory_entry& entry : walker_->list(path_from)) {
        if (is_stopped())
            return;
        Path name = entry.path().filename();
        if (is_ignored(name))
            continue;
        TreeWalker::Kind kind = TreeWalker::Kind::skipped;
        try {
            kind = walker_->classify(entry);
        } catch (const std::system_error& e) {
            std::cout << e.what() << std::endl;
            stop();
            return;
        }
        if (kind == TreeWalker::Kind::file
            && !copy_one(entry.path(), path_to / name, text_from_path(name)))
            return;
        if (kind == TreeWalker::Kind::folder && walker_->enter(entry.path())) {
            enter_target_folder(path_to / name);
            copy_recursion(entry.path(), path_to / name);
        }
    }
}

bool Downloader::copy_one(const Path& path_from, const Path& path_to, const QString& name)
{
    ++file_number_;
    set_filename(name);
    try {
        copy_if_changed(path_from, path_to);
    } catch (const std::system_error& e) {
        std::cout << e.what() << std::endl;
        stop();
        return false;
    }
    // 100 waits until the whole pass is done and durable; a tree that grew
    // since the count never shows more.
    int percent = get_percent();
    if (percent < 100)
        set_percent(percent);
    return true;
}

void Downloader::copy_if_changed(const Path& path_from, const Path& path_to)
{
    if (fs::is_regular_file(status_of(path_to))
        && fs::file_size(path_from) == fs::file_size(path_to))
        return;
    copier_.copy(path_from, path_to);
}

void Downloader::enter_target_folder(const Path& path_to)
{
    // Created with its parents, so a missing destination appears here too.
    // An error here is not a per-file one: it ends the copy.
    fs::create_directories(path_to);
    walker_->exclude(path_to);   // the walk never descends into its own output
}

int Downloader::get_percent() const
{
    return percent_of(file_number_, file_count_);
}

void Downloader::set_percent(int percent)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.percent = percent;
}

void Downloader::set_filename(const QString& filename)
{
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.filename = filename;
}

bool Downloader::is_ignored(const Path& name)
{
    for (const fs::path& ignored : ignore_list)
        if (name.native() == ignored.native())
            return true;
    return false;
}
