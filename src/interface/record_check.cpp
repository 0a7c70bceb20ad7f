#include "record_check.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <vector>

namespace {

constexpr qint64 CHUNK = 1 << 20;

struct Listed {
    QByteArray hash;   // lower-case hex
    QString path;
};

QString unescaped(const QString& path)
{
    QString out;
    for (int i = 0; i < path.size(); ++i) {
        if (path[i] != QLatin1Char('\\') || i + 1 == path.size()) {
            out += path[i];
            continue;
        }
        const QChar next = path[++i];
        out += next == QLatin1Char('n') ? QChar('\n') : next == QLatin1Char('r') ? QChar('\r') : next;
    }
    return out;
}

enum class Verdict { Same, Missing, Changed, Unreadable, Stopped };

Verdict check_file(const QString& file_path, const QByteArray& expected,
                   const std::function<bool()>& go_on)
{
    const QFileInfo info(file_path);
    if (!info.exists())
        return Verdict::Missing;
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        return Verdict::Unreadable;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        if (!go_on())
            return Verdict::Stopped;
        const QByteArray chunk = file.read(CHUNK);
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError)
            return Verdict::Unreadable;
        hash.addData(chunk);
    }
    return hash.result().toHex() == expected ? Verdict::Same : Verdict::Changed;
}

}  // namespace

bool RecordCheck::parse_line(const QString& line, QByteArray& hash, QString& path)
{
    const bool escaped = line.startsWith(QLatin1Char('\\'));
    const QString text = escaped ? line.mid(1) : line;
    // "<64 hex><space><space or *><path>"
    if (text.size() < 67 || text[64] != QLatin1Char(' ')
        || (text[65] != QLatin1Char(' ') && text[65] != QLatin1Char('*')))
        return false;
    hash = text.left(64).toLatin1().toLower();
    if (QByteArray::fromHex(hash).size() != 32)
        return false;
    path = escaped ? unescaped(text.mid(66)) : text.mid(66);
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
    std::vector<Listed> files;
    QTextStream in(&list);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        Listed listed;
        if (parse_line(in.readLine(), listed.hash, listed.path))
            files.push_back(listed);
    }
    outcome.total = int(files.size());
    const QDir root(no_convert);
    bool go_on = true;
    for (const Listed& listed : files) {
        go_on = progress(outcome.checked, outcome.total, listed.path);
        const Verdict verdict =
            go_on ? check_file(root.filePath(listed.path), listed.hash,
                               [&] { return progress(outcome.checked, outcome.total, listed.path); })
                  : Verdict::Stopped;
        if (verdict == Verdict::Stopped) {
            outcome.stopped = true;
            break;
        }
        ++outcome.checked;
        if (verdict == Verdict::Missing)
            outcome.missing << listed.path;
        else if (verdict == Verdict::Changed)
            outcome.changed << listed.path;
        else if (verdict == Verdict::Unreadable)
            outcome.unreadable << listed.path;
    }
    return outcome;
}
