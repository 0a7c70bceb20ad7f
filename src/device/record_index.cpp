/*
 * Looks up the SHA-256 that an earlier record gives for a file, provided its name, size and
 * modification time still agree. The constructor reads the record files through read(), sorts the
 * entries by key and drops duplicates; sha256_of() needs that order for its binary search. Records
 * that name another NoConvert and rows that do not parse are passed over.
 */
#include "device/record_index.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// Entries kept at most: about 40 bytes each.
constexpr std::size_t MAX_ENTRIES = 2'000'000;

// FNV-1a: stable across runs, cheap, and wide enough that two files of one
// NoConvert do not meet by chance.
std::uint64_t key_of(const std::string& stored, std::uint64_t size, std::int64_t modified_ns)
{
    std::uint64_t hash = 1469598103934665603ull;
    auto add = [&hash](const char* data, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            hash ^= static_cast<unsigned char>(data[i]);
            hash *= 1099511628211ull;
        }
    };
    // The string's closing zero is hashed too and marks the end of the name before the numbers.
    add(stored.data(), stored.size() + 1);
    add(reinterpret_cast<const char*>(&size), sizeof size);
    add(reinterpret_cast<const char*>(&modified_ns), sizeof modified_ns);
    return hash;
}

QByteArray unescaped(const QByteArray& text)
{
    QByteArray out;
    for (int i = 0; i < text.size(); ++i) {
        // Pairs are taken from left to right, so an escaped backslash followed by n gives a
        // backslash and an n, not a line break. A lone backslash at the end is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool is_copy_line(const QByteArray& outcome)
{
    return outcome == "copied-and-verified" || outcome == "copied-not-read-back" || outcome == "present";
}

}  // namespace

RecordIndex::RecordIndex(const QString& record_folder, const QString& no_convert)
{
    QStringList names = QDir(record_folder).entryList({"*.txt"}, QDir::Files, QDir::Name);
    std::reverse(names.begin(), names.end());   // the latest first
    for (const QString& name : names) {
        // With the latest names first, the limit leaves out the oldest records.
        if (entries_.size() >= MAX_ENTRIES)
            break;
        read(record_folder + '/' + name, no_convert);
    }
    // The sort must be stable: entries with one key stay in reading order and unique() keeps the
    // first, so a later record's digest wins over an older one's.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.key == b.key; }),
                   entries_.end());
}

void RecordIndex::read(const QString& path, const QString& no_convert)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool in_files = false;
    while (!file.atEnd() && entries_.size() < MAX_ENTRIES) {
        QByteArray line = file.readLine();
        line.chop(line.endsWith('\n') ? 1 : 0);
        if (!in_files) {
            // The prefix is 12 bytes long, so mid(12) is the folder alone.
            if (line.startsWith("no-convert: ") && line.mid(12) != QFile::encodeName(no_convert))
                return;   // another NoConvert's
            in_files = line.startsWith("files (");
            continue;
        }
        const bool was_escaped = line.startsWith('\\');
        const QList<QByteArray> columns = (was_escaped ? line.mid(1) : line).split('\t');
        // A row holds outcome, size, modification time, hex digest and stored name, split by tabs.
        if (columns.size() < 5 || !is_copy_line(columns[0]))
            continue;
        const QByteArray digest = QByteArray::fromHex(columns[3]);
        bool size_ok = false, time_ok = false;
        const std::uint64_t size = columns[1].toULongLong(&size_ok);
        const std::int64_t modified = columns[2].toLongLong(&time_ok);
        // A dash in the digest column decodes to zero bytes and is dropped here. Exactly 32 are
        // needed, as sha256_of() reads that many back.
        if (!size_ok || !time_ok || digest.size() != 32)
            continue;
        const QByteArray stored = was_escaped ? unescaped(columns[4]) : columns[4];
        Entry entry{key_of(stored.toStdString(), size, modified), {}};
        std::copy(digest.begin(), digest.end(), entry.sha256.begin());
        entries_.push_back(entry);
    }
}

std::optional<std::string> RecordIndex::sha256_of(const std::string& stored, std::uint64_t size,
                                                  std::int64_t modified_ns) const
{
    const std::uint64_t key = key_of(stored, size, modified_ns);
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                        [](const Entry& entry, std::uint64_t k) { return entry.key < k; });
    // The search gives the first key not below the wanted one, which may belong to another file,
    // so equality is tested as well.
    if (found == entries_.end() || found->key != key)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(found->sha256.data()), 32).toHex().toStdString();
}
