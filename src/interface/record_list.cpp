#include "record_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <algorithm>

namespace {

// The file lines' counts, for records without a summary.
struct FileLineCounts {
    int copied = 0;
    int present = 0;
    int beside = 0;
    int unreadable = 0;
};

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
    static const QStringList keys = {QStringLiteral("ended"),  QStringLiteral("result"),
                                     QStringLiteral("files"),  QStringLiteral("bytes"),
                                     QStringLiteral("duration"), QStringLiteral("copied"),
                                     QStringLiteral("skipped, same size")};
    return keys.contains(key);
}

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

}  // namespace

OffloadSummary read_offload_record(const QString& path)
{
    OffloadSummary summary;
    summary.path = path;
    const QFileInfo info(path);
    summary.checksums = info.dir().filePath(info.completeBaseName() + QStringLiteral(".sha256"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return summary;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    FileLineCounts counts;
    bool in_files = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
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

QList<OffloadSummary> read_offload_records(const QString& folder)
{
    QList<OffloadSummary> records;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.txt")}, QDir::Files);
    for (const QFileInfo& file : files)
        records.append(read_offload_record(file.filePath()));
    // Names hold the local start time; the time written inside decides where
    // it is known, the name where it is not.
    std::sort(records.begin(), records.end(), [](const OffloadSummary& a, const OffloadSummary& b) {
        if (a.started.isValid() && b.started.isValid() && a.started != b.started)
            return a.started > b.started;
        return QFileInfo(a.path).fileName() > QFileInfo(b.path).fileName();
    });
    return records;
}
