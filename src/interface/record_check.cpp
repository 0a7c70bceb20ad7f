#include "record_check.h"

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CHUNK = 1 << 20;

using Listed = RecordCheck::Listed;

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The name back as sha256sum takes it from a line that starts with a
// backslash: "\\", "\n" and "\r" are its only escapes; any other, or a
// backslash at the end, makes the line one it does not take.
bool unescape(const QByteArray& field, QByteArray& out)
{
    out.clear();
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size())
            return false;
        const char next = field[i];
        if (next == '\\')
            out += '\\';
        else if (next == 'n')
            out += '\n';
        else if (next == 'r')
            out += '\r';
        else
            return false;
    }
    return true;
}

// The file as the system names it: the bytes as they are on Linux, UTF-8
// on Windows (the record writes names so).
fs::path file_path(const QByteArray& no_convert, const QByteArray& name)
{
#ifdef _WIN32
    return fs::u8path(no_convert.toStdString()) / fs::u8path(name.toStdString());
#else
    return fs::path(no_convert.toStdString()) / fs::path(name.toStdString());
#endif
}

enum class Verdict { Same, Missing, Changed, Unreadable, Stopped };

// Any name length: a path the system cannot open (too long) is unreadable,
// as sha256sum reports it, never missing.
Verdict check_file(const fs::path& path, const QByteArray& expected, const std::function<bool()>& go_on)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return Verdict::Missing;
    if (error || fs::is_directory(status))
        return Verdict::Unreadable;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Verdict::Unreadable;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> chunk(CHUNK);
    while (file) {
        if (!go_on())
            return Verdict::Stopped;
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        hash.addData(chunk.data(), static_cast<int>(file.gcount()));
    }
    if (file.bad())
        return Verdict::Unreadable;
    return hash.result().toHex() == expected ? Verdict::Same : Verdict::Changed;
}

QString shown(const QByteArray& path)
{
    return QFile::decodeName(path);
}

}  // namespace

// As sha256sum -c reads a line: blanks before it, an optional backslash
// that marks an escaped name, 64 hex digits of either case, a space, then
// a space (text) or '*' (binary), then the name.
bool RecordCheck::parse_line(const QByteArray& line, QByteArray& hash, QByteArray& path)
{
    int at = 0;
    while (at < line.size() && is_blank(line[at]))
        ++at;
    const bool escaped = at < line.size() && line[at] == '\\';
    if (escaped)
        ++at;
    const QByteArray text = line.mid(at);
    if (text.size() < 67 || text[64] != ' ' || (text[65] != ' ' && text[65] != '*'))
        return false;
    hash = text.left(64).toLower();
    if (QByteArray::fromHex(hash).size() != 32 || QByteArray::fromHex(hash).toHex() != hash)
        return false;
    const QByteArray name = text.mid(66);
    if (name.contains('\0'))
        return false;
    if (!escaped) {
        path = name;
        return true;
    }
    return unescape(name, path);
}

bool RecordCheck::parse_line(const QString& line, QByteArray& hash, QString& path)
{
    QByteArray bytes;
    if (!parse_line(line.toUtf8(), hash, bytes))
        return false;
    path = QString::fromUtf8(bytes);
    return true;
}

RecordCheck::Outcome RecordCheck::run(const QString& checksums, const QString& no_convert,
                                      const Progress& progress)
{
    Outcome outcome;
    QFile list(checksums);
    if (!list.open(QIODevice::ReadOnly)) {
        outcome.error = list.errorString();
        return outcome;
    }
    // Bytes, line by line: a name need not be UTF-8, nor of any length.
    std::vector<Listed> files;
    const QList<QByteArray> lines = list.readAll().split('\n');
    for (const QByteArray& line : lines) {
        Listed listed;
        if (parse_line(line, listed.hash, listed.path))
            files.push_back(listed);
    }
    return run(files, no_convert, progress);
}

RecordCheck::Outcome RecordCheck::run(const std::vector<Listed>& files, const QString& no_convert,
                                      const Progress& progress)
{
    Outcome outcome;
    outcome.total = int(files.size());
    const QByteArray root = QFile::encodeName(no_convert);
    bool go_on = true;
    for (const Listed& listed : files) {
        const QString path = shown(listed.path);
        go_on = progress(outcome.checked, outcome.total, path);
        const Verdict verdict =
            go_on ? check_file(file_path(root, listed.path), listed.hash.toLower(),
                               [&] { return progress(outcome.checked, outcome.total, path); })
                  : Verdict::Stopped;
        if (verdict == Verdict::Stopped) {
            outcome.stopped = true;
            break;
        }
        ++outcome.checked;
        if (verdict == Verdict::Missing)
            outcome.missing << path;
        else if (verdict == Verdict::Changed)
            outcome.changed << path;
        else if (verdict == Verdict::Unreadable)
            outcome.unreadable << path;
    }
    return outcome;
}
