#include "record_list.h"

#include "copy/catalog.h"
#include "copy/sqlite_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>
#include <set>

namespace {

// The file lines' counts, for records without a summary.
struct FileLineCounts {
    int copied = 0;
    int present = 0;
    int beside = 0;
    int unreadable = 0;
};

// The kind is the first tab-separated column without a leading backslash. One line can raise two
// counts: a copied line with six columns adds 1 to both copied and beside. Lines of other kinds,
// empty ones too, change nothing.
void count_file_line(const QString& line, FileLineCounts& counts)
{
    const QStringList columns = line.split(QLatin1Char('\t'));
    const QString kind = columns.first().startsWith(QLatin1Char('\\')) ? columns.first().mid(1)
                                                                       : columns.first();
    if (kind.startsWith(QLatin1String("copied"))) {
        ++counts.copied;
        if (columns.size() > 5)   // stored under another name than on the drive
            ++counts.beside;
    } else if (kind == QLatin1String("present") || kind.startsWith(QLatin1String("skipped"))) {
        ++counts.present;
    } else if (kind == QLatin1String("unreadable")) {
        ++counts.unreadable;
    }
}

// "10 copied, 3 present" -> the number before `word`, or -1.
qint64 number_before(const QString& text, const QString& word)
{
    // For "10 copied, 3 present" and the word "present" the match is "3 present" and the result 3.
    // The \b keeps the word from matching the start of a longer one.
    const QRegularExpression pattern(QStringLiteral("(\\d+) %1\\b").arg(QRegularExpression::escape(word)));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// "N files, B bytes" of the older records.
void files_and_bytes(const QString& text, int& files, qint64& bytes)
{
    files = int(number_before(text, QStringLiteral("files")));
    bytes = number_before(text, QStringLiteral("bytes"));
}

void read_header(const QString& key, const QString& value, OffloadSummary& summary)
{
    if (key == QLatin1String("drive"))
        summary.drive = value;
    else if (key == QLatin1String("label"))
        summary.label = value;
    else if (key == QLatin1String("no-convert"))
        summary.no_convert = value;
    else if (key == QLatin1String("started"))
        summary.started = QDateTime::fromString(value, Qt::ISODateWithMs);
}

// Both footer formats end up in the same fields: "copied: 3 files, 100 bytes" gives copied 3 and
// bytes_copied 100. A number missing from the line becomes -1, which lets fill_missing_counts
// supply the file count later.
void read_footer(const QString& key, const QString& value, OffloadSummary& summary)
{
    if (key == QLatin1String("ended")) {
        summary.ended = true;
    } else if (key == QLatin1String("result")) {
        summary.result = value;
    } else if (key == QLatin1String("files")) {
        summary.copied = int(number_before(value, QStringLiteral("copied")));
        summary.present = int(number_before(value, QStringLiteral("present")));
        summary.beside = int(number_before(value, QStringLiteral("beside")));
        summary.unreadable = int(number_before(value, QStringLiteral("unreadable")));
    } else if (key == QLatin1String("bytes")) {
        summary.bytes_copied = number_before(value, QStringLiteral("copied"));
        summary.bytes_present = number_before(value, QStringLiteral("present"));
    } else if (key == QLatin1String("duration")) {
        summary.duration = value;
    } else if (key == QLatin1String("copied")) {
        files_and_bytes(value, summary.copied, summary.bytes_copied);
    } else if (key == QLatin1String("skipped, same size")) {
        files_and_bytes(value, summary.present, summary.bytes_present);
    }
}

bool is_footer(const QString& key)
{
    // Each key that read_footer takes must be here too: within the file section, a line whose key
    // is not in this list goes to count_file_line and its value is lost.
    static const QStringList keys = {QStringLiteral("ended"),  QStringLiteral("result"),
                                     QStringLiteral("files"),  QStringLiteral("bytes"),
                                     QStringLiteral("duration"), QStringLiteral("copied"),
                                     QStringLiteral("skipped, same size")};
    return keys.contains(key);
}

// Replaces negative counts alone, so a 0 written in the record stands. The file lines' counts hold
// no sizes, so unknown byte totals stay -1.
void fill_missing_counts(const FileLineCounts& counts, OffloadSummary& summary)
{
    if (summary.copied < 0)
        summary.copied = counts.copied;
    if (summary.present < 0)
        summary.present = counts.present;
    if (summary.beside < 0)
        summary.beside = counts.beside;
    if (summary.unreadable < 0)
        summary.unreadable = counts.unreadable;
}

// The most insertions the history lists.
constexpr int HISTORY_ROWS = 2000;

QString checksums_beside(const QString& record)
{
    // completeBaseName drops just the last suffix: "a.b.txt" gives "a.b.sha256". Whether that list
    // exists is not looked at.
    const QFileInfo info(record);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".sha256"));
}

OffloadSummary summary_of(const Catalog::Listed& listed)
{
    OffloadSummary summary;
    summary.insertion = listed.id;
    summary.path = listed.record;
    summary.checksums = checksums_beside(listed.record);
    summary.started = QDateTime::fromString(QString::fromUtf8(listed.started), Qt::ISODateWithMs);
    summary.drive = QFile::decodeName(listed.drive_root);
    summary.label = QString::fromUtf8(listed.label);
    summary.no_convert = QFile::decodeName(listed.no_convert);
    summary.ended = !listed.ended.isEmpty();
    // An insertion not ended is under way, or its program ended first.
    summary.result = summary.ended || !listed.result.isEmpty() ? QString::fromUtf8(listed.result)
                                                               : QStringLiteral("unfinished");
    summary.copied = int(listed.copied);
    summary.present = int(listed.present);
    summary.beside = int(listed.beside);
    summary.bytes_copied = listed.bytes_copied;
    summary.bytes_present = listed.bytes_present;
    // The catalog keeps no unreadable files: left unknown.
    const QDateTime ended = QDateTime::fromString(QString::fromUtf8(listed.ended), Qt::ISODateWithMs);
    // 12345 ms between the two times gives "12.345 s". Without an end, or with a time that does
    // not parse, the duration stays empty.
    if (summary.started.isValid() && ended.isValid())
        summary.duration = QString::number(double(summary.started.msecsTo(ended)) / 1000, 'f', 3)
            + QStringLiteral(" s");
    return summary;
}

// Newest first: the time written inside decides where it is known, the
// name (the local start time) where it is not.
void sort_newest_first(QList<OffloadSummary>& records)
{
    std::sort(records.begin(), records.end(), [](const OffloadSummary& a, const OffloadSummary& b) {
        if (a.started.isValid() && b.started.isValid() && a.started != b.started)
            return a.started > b.started;
        return QFileInfo(a.path).fileName() > QFileInfo(b.path).fileName();
    });
}

// The catalog's rows, then the text records it does not hold (of a format
// its import does not take) among the same span of time.
QList<OffloadSummary> history_from_catalog(const QString& folder, std::chrono::milliseconds busy_wait,
                                           const StopSignal* stop)
{
    Catalog catalog(Catalog::path_beside(folder), folder, busy_wait, stop);
    const std::vector<Catalog::Listed> listed = catalog.insertions(HISTORY_ROWS);
    QList<OffloadSummary> records;
    std::set<QString> held;
    for (const Catalog::Listed& row : listed) {
        records.append(summary_of(row));
        held.insert(QFileInfo(row.record).fileName());
    }
    const bool full = int(listed.size()) >= HISTORY_ROWS;
    const QString oldest = full ? QFileInfo(listed.back().record).fileName() : QString();
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.txt")}, QDir::Files);
    for (const QString& name : names) {
        if (held.count(name) == 0 && (!full || name > oldest))
            records.append(read_offload_record(QDir(folder).filePath(name)));
    }
    sort_newest_first(records);
    return records;
}

}  // namespace

ReplicaState replica_state_of(const ReplicaSummary& summary)
{
    ReplicaState state;
    state.files = summary.total;
    state.verified = summary.verified;
    state.fault = summary.fault;
    state.records_waiting = summary.records_verified < summary.records_total;
    if (summary.total == 0 && summary.records_total == 0)
        state.kind = ReplicaState::Kind::none;
    else if (summary.all_verified() && !state.records_waiting)
        state.kind = ReplicaState::Kind::verified;
    else if (summary.fault.any())
        state.kind = ReplicaState::Kind::failed;
    else
        state.kind = ReplicaState::Kind::waiting;
    return state;
}

// The queue names an insertion by its record's path. A queue that is not
// there is not made: no replica was ever named.
static QString read_replica_states(const QString& folder, QList<OffloadSummary>& records)
{
    const QString file = default_replica_queue_file(folder);
    if (!QFileInfo::exists(file))
        return QString();
    try {
        const std::unique_ptr<ReplicaQueue> queue = open_sqlite_replica_queue(file);
        for (OffloadSummary& record : records)
            record.replica = replica_state_of(queue->summary(record.path));
    } catch (const ReplicaQueueError& e) {
        return QString::fromStdString(e.what());
    }
    return QString();
}

OffloadSummary read_offload_record(const QString& path)
{
    OffloadSummary summary;
    summary.path = path;
    summary.checksums = checksums_beside(path);
    QFile file(path);
    // A record that does not open comes back with its two paths and the defaults: counts -1, no
    // start time, not ended.
    if (!file.open(QIODevice::ReadOnly))
        return summary;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    FileLineCounts counts;
    // Set by the "files (" heading and cleared by the first footer key. While it is set, a file
    // name containing ": " is not taken for a header, as its line goes to count_file_line.
    bool in_files = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // The split is at the first ": ", so "result: error: disk full" gives the key "result" and
        // the value "error: disk full".
        const int colon = line.indexOf(QStringLiteral(": "));
        const QString key = colon > 0 ? line.left(colon) : QString();
        const QString value = colon > 0 ? line.mid(colon + 2) : QString();
        if (line.startsWith(QLatin1String("files ("))) {
            in_files = true;
        } else if (in_files && !is_footer(key)) {
            count_file_line(line, counts);
        } else if (!key.isEmpty()) {
            in_files = false;
            read_header(key, value, summary);
            read_footer(key, value, summary);
        }
    }
    fill_missing_counts(counts, summary);
    return summary;
}

QList<OffloadSummary> read_offload_records(const QString& folder, const StopSignal* stop)
{
    QList<OffloadSummary> records;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.txt")}, QDir::Files);
    for (const QFileInfo& file : files) {
        if (stop && stop->is_raised())
            break;
        records.append(read_offload_record(file.filePath()));
    }
    sort_newest_first(records);
    return records;
}

OffloadHistory read_offload_history(const QString& folder, std::chrono::milliseconds busy_wait,
                                    const StopSignal* stop)
{
    OffloadHistory history;
    try {
        history.records = history_from_catalog(folder, busy_wait, stop);
    } catch (const Catalog::Stopped&) {
        history.stopped = true;
        return history;
    } catch (const sqlite::Error& e) {
        history.catalog_error = QString::fromUtf8(e.what());
        history.records = read_offload_records(folder, stop);
    }
    if (stop && stop->is_raised()) {
        history.stopped = true;
        return history;
    }
    history.replica_error = read_replica_states(folder, history.records);
    return history;
}

bool read_catalog_files(const QString& folder, std::int64_t insertion, std::chrono::milliseconds busy_wait,
                        std::vector<RecordCheck::Listed>& files, QString& error)
{
    files.clear();
    try {
        Catalog catalog(Catalog::path_beside(folder), folder, busy_wait);
        // The bytes are passed on without decoding, so a name that is not UTF-8 reaches
        // RecordCheck as stored.
        for (const CopiedFile& file : catalog.files_of(insertion))
            files.push_back({QByteArray::fromStdString(file.sha256), QByteArray::fromStdString(file.stored)});
        return true;
    } catch (const sqlite::Error& e) {
        error = QString::fromUtf8(e.what());
        return false;
    }
}
