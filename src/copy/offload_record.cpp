#include "copy/offload_record.h"

#include "copy/catalog.h"
#include "copy/record_format.h"
#include "copy/record_index.h"

#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/volume_facts.h"
#include "replica/remote_key.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

constexpr int NAME_TRIES = 1000;
// Lines gathered before they are written out, whatever the batch.
constexpr int PENDING_BYTES = 1 << 20;

const QByteArray UNFINISHED = record_format::UNFINISHED + '\n';

// One clock for the name and the contents: local time, with its offset.
QByteArray now_text()
{
    // Without the fixed offset Qt would write plain local time with no zone; with it, the text
    // ends in one such as +02:00.
    return QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
        .toString(Qt::ISODateWithMs)
        .toUtf8();
}

// sha256sum's own escaping: a name holding a backslash, a line feed or a
// carriage return is written escaped and its line starts with a backslash.
QByteArray sum_escaped(const std::string& route, bool& was_escaped)
{
    QByteArray name = QByteArray::fromStdString(route);
    was_escaped = name.contains('\\') || name.contains('\n') || name.contains('\r');
    // Backslashes go first: done last, that step would double the ones just written for line feeds
    // and carriage returns. A name of a, line feed, b becomes a\nb.
    if (was_escaped)
        name.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r");
    return name;
}

QByteArray number(std::uint64_t value)
{
    return QByteArray::number(static_cast<qulonglong>(value));
}

bool is_inside(const QString& folder, const QString& outer)
{
    // The closing slash makes whole names match: /a/bc does not lie in /a/b, while /a/b itself
    // counts as inside.
    const QString inner = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + '/';
    const QString around = QDir::cleanPath(QFileInfo(outer).absoluteFilePath()) + '/';
    return !outer.isEmpty() && inner.startsWith(around);
}

}  // namespace

QString OffloadRecord::default_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + "/velm-tarrow/offloads";
}

OffloadRecord::OffloadRecord(const QString& folder, const QString& drive_root,
                             const QString& no_convert, bool verified, const QString& journal,
                             std::shared_ptr<Catalog> catalog)
    : catalog_(std::move(catalog))
{
    clock_.start();
    if (is_inside(folder, no_convert)) {
        fail("the record folder " + folder + " lies inside NoConvert");
        return;
    }
    if (!QDir().mkpath(folder) || !reserve_name(folder)) {
        fail("cannot create a record in " + folder);
        return;
    }
    record_ = std::make_unique<QFile>(path_);
    sums_ = std::make_unique<QFile>(path_.chopped(4) + ".sha256");
    if (!record_->open(QIODevice::ReadWrite) || !sums_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(record_->isOpen() ? sums_->errorString() : record_->errorString());
        return;
    }
    write_header(drive_root, no_convert, verified, journal);
    // Has to follow the header, which sets started_: the catalog's entry carries that same time.
    begin_in_catalog(drive_root, no_convert);
    make_durable();
}

void OffloadRecord::begin_in_catalog(const QString& drive_root, const QString& no_convert)
{
    const VolumeFacts volume = volume_facts(drive_root);
    no_convert_ = QFile::encodeName(no_convert);
    drive_key_ = drive_key(volume.label.toUtf8(), volume.uuid.toUtf8());
    in_catalog([&] {
        insertion_ = catalog_->begin_insertion({QFile::encodeName(drive_root), no_convert_,
                                                volume.label.toUtf8(), volume.uuid.toUtf8(), started_, path_});
    });
}

// A catalog that fails is said once and left; the text record goes on.
template <typename Write>
void OffloadRecord::in_catalog(Write write)
{
    if (!catalog_)
        return;
    try {
        write();
    } catch (const sqlite::Error& e) {
        catalog_.reset();
        const QString line = "The offload catalog cannot be written: " + QString::fromUtf8(e.what()) + ".";
        diagnostics::print_line(line);
        if (failure_.isEmpty())
            failure_ = line;
    }
}

OffloadRecord::~OffloadRecord() = default;

// The start time's name, made exclusively, so two insertions within one
// second each keep their own.
bool OffloadRecord::reserve_name(const QString& folder)
{
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd_HH-mm-ss");
    for (int attempt = 1; attempt <= NAME_TRIES; ++attempt) {
        const QString base = folder + '/' + stamp + (attempt > 1 ? '-' + QString::number(attempt) : "");
        QFile reserved(base + ".txt");
        // The sums are opened with Truncate later, so a .sha256 standing without its .txt would be
        // emptied if its name were taken.
        if (QFile::exists(base + ".sha256"))
            continue;
        if (reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            path_ = reserved.fileName();
            return true;
        }
        // The open failed though nothing holds the name, so something other than a taken name
        // stopped it and another number would not help.
        if (!reserved.exists())
            return false;
    }
    return false;
}

void OffloadRecord::write_header(const QString& drive_root, const QString& no_convert, bool verified,
                                 const QString& journal)
{
    const VolumeFacts volume = volume_facts(drive_root);
    using record_format::escaped;
    line(record_format::FIRST_LINE);
    line("drive: " + escaped(QFile::encodeName(drive_root)));
    if (!volume.label.isEmpty())
        line("label: " + escaped(volume.label.toUtf8()));
    if (!volume.uuid.isEmpty())
        line("uuid: " + escaped(volume.uuid.toUtf8()));
    line("no-convert: " + escaped(QFile::encodeName(no_convert)));
    if (!journal.isEmpty())
        line("journal: " + escaped(journal.toUtf8()));
    started_ = now_text();
    line("started: " + started_);
    line(QByteArray("read-back: ") + (verified ? "yes" : "no (--no-verify)"));
    line(record_format::FILES_LINE);
}

// One file's line: every field from the drive escaped, and the line
// marked with a leading backslash when any was.
QByteArray OffloadRecord::file_line(const QByteArray& what, const CopiedFile& file) const
{
    // A line has five tab-separated fields, and a sixth with the drive's route where the two names
    // differ: a.txt stored as a (2).txt gets both names, b.txt stored as itself just one.
    const bool beside = file.stored != file.route;
    bool stored_escaped = false, route_escaped = false;
    const QByteArray stored = record_format::escaped(QByteArray::fromStdString(file.stored), stored_escaped);
    const QByteArray route =
        beside ? record_format::escaped(QByteArray::fromStdString(file.route), route_escaped) : QByteArray();
    return (stored_escaped || route_escaped ? "\\" : "") + what + '\t' + number(file.size) + '\t'
        + QByteArray::number(static_cast<qlonglong>(file.modified_ns)) + '\t'
        + record_format::escaped(QByteArray::fromStdString(file.sha256)) + '\t' + stored
        + (beside ? '\t' + route : QByteArray());
}

void OffloadRecord::add_naming(const std::vector<CopiedFile>& files)
{
    if (!record_)
        return;
    // These are plans: they touch no counter, sum or catalog row. They may still sit in pending_
    // on return, so make_durable has to follow before the files are named.
    for (const CopiedFile& file : files)
        line(file_line(record_format::NAMING, file));
}

void OffloadRecord::add(const CopiedFile& file)
{
    const bool present = file.outcome == CopiedFile::Outcome::present;
    const bool beside = file.stored != file.route;
    (present ? present_files_ : copied_files_) += 1;
    (present ? present_bytes_ : copied_bytes_) += file.size;
    beside_files_ += beside && !present ? 1 : 0;
    if (catalog_)
        pending_rows_.push_back(file);
    if (!record_)
        return;
    line(file_line(record_format::outcome_word(file.outcome), file));
    const QByteArray stored = QByteArray::fromStdString(file.stored);
    const QByteArray key = remote_key::of(stored).toUtf8();
    if (key != stored) {
        bool stored_escaped = false;
        const QByteArray path = record_format::escaped(stored, stored_escaped);
        line((stored_escaped ? "\\" : "") + record_format::REMOTE_KEY + '\t' + path + '\t'
             + record_format::escaped(key));
    }
    bool name_escaped = false;
    const QByteArray sum_name = sum_escaped(file.stored, name_escaped);
    pending_sums_ += (name_escaped ? "\\" : "") + QByteArray::fromStdString(file.sha256) + "  " + sum_name
        + '\n';
}

void OffloadRecord::add_unreadable(const std::string& route, const QString& reason)
{
    ++unreadable_files_;
    if (!record_)
        return;
    bool name_escaped = false;
    const QByteArray name = record_format::escaped(QByteArray::fromStdString(route), name_escaped);
    const QByteArray why = diagnostics::escaped(reason).toUtf8();
    // Dashes fill the places of size, time, hash and stored name, which keeps the route in the
    // sixth field, where file_line puts it; the reason is the seventh.
    line((name_escaped ? "\\" : "") + record_format::UNREADABLE + "\t-\t-\t-\t-\t" + name
         + '\t' + why);
}

void OffloadRecord::make_durable()
{
    if (record_) {
        write_pending();
        // write_pending may have dropped the record, hence the second test. QFile::flush hands
        // over Qt's own buffer first; flushing by handle before that would miss those bytes.
        if (record_ && !(record_->flush() && sums_->flush() && flush_file_data(record_->handle())
                         && flush_file_data(sums_->handle())))
            fail(record_->errorString());
    }
    in_catalog([&] { catalog_->add_files(insertion_, no_convert_, drive_key_, pending_rows_); });
    pending_rows_.clear();
}

void OffloadRecord::local_copy_ended()
{
    local_copy_ns_ = clock_.nsecsElapsed();
    make_durable();
}

QString OffloadRecord::finish(const QString& error, std::uint64_t bytes_read)
{
    if (!record_ && !catalog_)
        return {};
    // The duration and rate are the local copy's, however long the replicas took.
    const qint64 copy_ns = local_copy_ns_ >= 0 ? local_copy_ns_ : clock_.nsecsElapsed();
    const double seconds = static_cast<double>(copy_ns) / 1e9;
    const double rate = seconds > 0 ? static_cast<double>(bytes_read) / 1e6 / seconds : 0;
    const QByteArray ended = now_text();
    const QByteArray result =
        error.isEmpty() ? QByteArray("green") : "error: " + diagnostics::escaped(error).toUtf8();
    line(record_format::ENDED + ended);
    line("result: " + result);
    line("files: " + number(copied_files_) + " copied, " + number(present_files_) + " present, "
         + number(beside_files_) + " beside, " + number(unreadable_files_) + " unreadable");
    line("bytes: " + number(copied_bytes_) + " copied, " + number(present_bytes_) + " present");
    line("duration: " + QByteArray::number(seconds, 'f', 3) + " s, "
         + QByteArray::number(rate, 'f', 1) + " MB/s");
    write_pending();
    if (record_)
        record_->resize(trailer_at_);   // the "did not finish" line goes
    make_durable();
    in_catalog([&] { catalog_->end_insertion(insertion_, ended, result); });
    if (!record_)
        return {};
    record_.reset();
    sums_.reset();
    return path_;
}

void OffloadRecord::line(const QByteArray& text)
{
    pending_ += text + '\n';
    if (pending_.size() >= PENDING_BYTES)
        write_pending();
}

// Lines go where the trailer stood, and the trailer after them.
void OffloadRecord::write_pending()
{
    // Sums can wait alone: add queues a file's sum after its line, and that line may itself have
    // set off a write.
    if (!record_ || (pending_.isEmpty() && trailer_at_ > 0 && pending_sums_.isEmpty()))
        return;
    // With trailer_at_ at 300 and 120 bytes pending, the lines fill 300 to 419 and the trailer
    // starts at 420. Lines and trailer together are at least as long as the trailer they cover, so
    // nothing of the old one stays behind. A short write counts as a failure and leaves
    // trailer_at_ where it was.
    const bool written = record_->seek(trailer_at_) && record_->write(pending_) == pending_.size()
        && record_->write(UNFINISHED) == UNFINISHED.size()
        && sums_->write(pending_sums_) == pending_sums_.size();
    if (!written) {
        fail(record_->errorString());
        return;
    }
    trailer_at_ += pending_.size();
    pending_.clear();
    pending_sums_.clear();
}

// Said once, on standard output and (through the copy state) on screen;
// the copy goes on: the files are what matters.
void OffloadRecord::fail(const QString& reason)
{
    // Once the insertion has its number in the catalog, the catalog goes on without the text.
    if (insertion_ == 0)
        catalog_.reset();   // no record: the catalog lists no insertion either
    if (!failure_.isEmpty())
        return;
    failure_ = "The offload record " + (path_.isEmpty() ? QString() : path_ + ' ')
        + "cannot be written: " + reason + ".";
    diagnostics::print_line(failure_);
    record_.reset();
    sums_.reset();
}
