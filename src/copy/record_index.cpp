#include "copy/record_index.h"

#include "copy/record_format.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <iterator>

namespace {

// Entries kept at most: about 40 bytes each.
constexpr std::size_t MAX_ENTRIES = 2'000'000;

// FNV-1a: stable across runs, cheap, and wide enough that two files of one
// NoConvert do not meet by chance.
std::uint64_t key_of(const std::string& stored, const std::string& route, std::uint64_t size,
                     std::int64_t modified_ns)
{
    std::uint64_t hash = 1469598103934665603ull;
    auto add = [&hash](const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            hash ^= static_cast<unsigned char>(data[i]);
            hash *= 1099511628211ull;
        }
    };
    add(stored.data(), stored.size() + 1);
    add(route.data(), route.size() + 1);
    add(reinterpret_cast<const char*>(&size), sizeof size);
    add(reinterpret_cast<const char*>(&modified_ns), sizeof modified_ns);
    return hash;
}

bool is_copy_line(const QByteArray& outcome)
{
    return outcome == "copied-and-verified" || outcome == "copied-not-read-back" || outcome == "present";
}

bool all_digits(const QByteArray& text, int from = 0)
{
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
        if (key == std::size(record_format::HEADER))
            return line == record_format::FILES_LINE;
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

RecordIndex::RecordIndex(const QString& record_folder, const QString& no_convert, const VolumeFacts& drive)
{
    const QByteArray key = drive_key(drive.label.toUtf8(), drive.uuid.toUtf8());
    if (key.isEmpty())
        return;   // no telling this drive's records from another's
    QStringList names = QDir(record_folder).entryList({"*.txt"}, QDir::Files, QDir::Name);
    std::reverse(names.begin(), names.end());   // the latest first
    for (const QString& name : names) {
        if (entries_.size() >= MAX_ENTRIES)
            break;
        read(record_folder + '/' + name, no_convert, key);
    }
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.key == b.key; }),
                   entries_.end());
}

void RecordIndex::read(const QString& path, const QString& no_convert, const QByteArray& drive)
{
    const std::optional<ReadRecord> record = read_record(path);
    if (!record || record->no_convert != QFile::encodeName(no_convert)
        || drive_key(record->label, record->uuid) != drive)
        return;
    const std::size_t room = MAX_ENTRIES - std::min(MAX_ENTRIES, entries_.size());
    for (std::size_t i = 0; i < std::min(room, record->files.size()); ++i) {
        const ReadRecord::File& file = record->files[i];
        Entry entry{};
        entry.key = key_of(file.stored, file.route, file.size, file.modified_ns);
        const QByteArray digest = QByteArray::fromHex(QByteArray::fromStdString(file.sha256));
        std::copy(digest.begin(), digest.end(), entry.sha256.begin());
        entries_.push_back(entry);
    }
}

std::optional<std::string> RecordIndex::sha256_of(const std::string& stored, const std::string& route,
                                                  std::uint64_t size, std::int64_t modified_ns) const
{
    const std::uint64_t key = key_of(stored, route, size, modified_ns);
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                        [](const Entry& entry, std::uint64_t k) { return entry.key < k; });
    if (found == entries_.end() || found->key != key)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(found->sha256.data()), 32).toHex().toStdString();
}
