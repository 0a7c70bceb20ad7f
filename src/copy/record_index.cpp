#include "copy/record_index.h"

#include "copy/record_format.h"

#include <QDir>
#include <QFile>

namespace {

bool is_copy_line(const QByteArray& outcome)
{
    return outcome == "copied-and-verified" || outcome == "copied-not-read-back" || outcome == "present";
}

bool all_digits(const QByteArray& text, int from = 0)
{
    // The largest unsigned 64-bit value, 18446744073709551615, has 20 digits. A larger number of
    // 20 digits passes here and is caught by the conversion in parse_file().
    if (text.size() <= from || text.size() - from > 20)
        return false;
    for (int i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool is_sha256(const QByteArray& text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// One line read without its newline; false at the end.
bool next_line(QFile& file, QByteArray& line)
{
    if (file.atEnd())
        return false;
    line = file.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    return true;
}

// The header, line by line as written: its first line, the known keys in
// their order (the optional ones may be missing), then the files line.
bool read_header(QFile& file, ReadRecord& record)
{
    QByteArray line;
    if (!next_line(file, line) || line != record_format::FIRST_LINE)
        return false;
    std::size_t key = 0;
    while (next_line(file, line)) {
        // The whole table of keys is behind us, so this line has to be the files line; nothing may
        // stand between.
        if (key == std::size(record_format::HEADER))
            return line == record_format::FILES_LINE;
        // Moves on to the key this line starts with, passing over optional ones only. With no
        // label, a uuid line moves from key 1 to key 2. A repeated or misplaced key runs into a
        // required one or the end of the table and fails.
        while (key < std::size(record_format::HEADER) && !line.startsWith(record_format::HEADER[key].key)) {
            if (record_format::HEADER[key].required)
                return false;
            ++key;
        }
        if (key == std::size(record_format::HEADER))
            return false;
        const QByteArray name = record_format::HEADER[key].key;
        const QByteArray raw = line.mid(name.size());
        QByteArray value;
        // Checked for every key, also those not kept below, so a raw control character in any
        // header value rejects the record.
        if (!record_format::unescape(raw, value))
            return false;
        if (name == "no-convert: ")
            record.no_convert = value;
        else if (name == "drive: ")
            record.drive_root = value;
        else if (name == "label: ")
            record.label = value;
        else if (name == "uuid: ")
            record.uuid = value;
        else if (name == "started: ")
            record.started = raw;
        ++key;
    }
    return false;
}

// A file's line of a record: its columns, each of the form the record
// writes; false for any other line.
bool parse_file(const QByteArray& line, ReadRecord::File& file)
{
    // A leading backslash is dropped first, as it is not part of the outcome word. Splitting at
    // tabs works because a tab inside a path is written as \t.
    const QList<QByteArray> columns = (line.startsWith('\\') ? line.mid(1) : line).split('\t');
    if ((columns.size() != 5 && columns.size() != 6) || !is_copy_line(columns[0]))
        return false;
    const QByteArray& time = columns[2];
    if (!all_digits(columns[1]) || !all_digits(time, time.startsWith('-') ? 1 : 0) || !is_sha256(columns[3]))
        return false;
    bool size_ok = false, time_ok = false;
    file.size = columns[1].toULongLong(&size_ok);
    file.modified_ns = time.toLongLong(&time_ok);
    QByteArray stored, route;
    if (!size_ok || !time_ok || !record_format::unescape(columns[4], stored) || stored.isEmpty()
        || (columns.size() == 6 && !record_format::unescape(columns[5], route)))
        return false;
    if (columns.size() == 5)
        route = stored;   // stored under its own path
    file.stored = stored.toStdString();
    file.route = route.toStdString();
    file.sha256 = columns[3].toStdString();
    file.outcome = columns[0].toStdString();
    return true;
}

// A "remote-key" line: the key of the file listed just before it.
bool parse_remote_key(const QByteArray& line, ReadRecord& record)
{
    const QList<QByteArray> columns = (line.startsWith('\\') ? line.mid(1) : line).split('\t');
    QByteArray stored, key;
    if (columns.size() != 3 || record.files.empty() || !record.files.back().remote_key.empty()
        || !record_format::unescape(columns[1], stored) || !record_format::unescape(columns[2], key)
        || key.isEmpty() || stored.toStdString() != record.files.back().stored)
        return false;
    record.files.back().remote_key = key.toStdString();
    return true;
}

}  // namespace

QByteArray drive_key(const QByteArray& label, const QByteArray& uuid)
{
    // The leading word keeps a label from matching another drive's UUID of the same text.
    if (!uuid.isEmpty())
        return "uuid " + uuid;
    if (!label.isEmpty())
        return "label " + label;
    return {};
}

// Strictly: a record whose header or any file line is not of the form
// written counts for nothing, so a forged line (a label, a name) can never
// add entries. "naming" lines (a batch not yet named) and unreadable lines
// are not files in NoConvert.
std::optional<ReadRecord> read_record(const QString& path)
{
    QFile file(path);
    ReadRecord record;
    if (!file.open(QIODevice::ReadOnly) || !read_header(file, record))
        return std::nullopt;
    QByteArray line;
    while (next_line(file, line)) {
        if (line.startsWith(record_format::ENDED)) {
            record.ended = line.mid(record_format::ENDED.size());
            QByteArray result;
            if (next_line(file, result) && result.startsWith("result: "))
                record.result = result.mid(8);
            break;
        }
        if (line == record_format::UNFINISHED) {
            record.result = "unfinished";
            break;
        }
        const QByteArray kind = (line.startsWith('\\') ? line.mid(1) : line).split('\t').value(0);
        if (kind == record_format::NAMING || kind == record_format::UNREADABLE)
            continue;
        if (kind == record_format::REMOTE_KEY) {
            if (!parse_remote_key(line, record))
                return std::nullopt;
            continue;
        }
        ReadRecord::File entry;
        if (!parse_file(line, entry))
            return std::nullopt;   // not a record of ours
        record.files.push_back(std::move(entry));
    }
    return record;
}
