#pragma once

#include <QString>
#include <QStringList>

#include <QByteArray>

#include <functional>
#include <vector>

// Re-checks one insertion's files in NoConvert against their SHA-256, as
// the offload catalog lists them or as its SHA-256 list does (GNU sha256sum
// format, paths relative to NoConvert), as sha256sum -c would: the list is
// read as bytes, names need not be UTF-8. Runs on whatever thread calls it;
// touches nothing but the files it reads.
class RecordCheck {
public:
    struct Outcome {
        int total = 0;       // files listed
        int checked = 0;     // files looked at before the end or a stop
        QStringList missing;
        QStringList changed;
        QStringList unreadable;
        QString error;       // the list itself could not be read
        bool stopped = false;

        bool all_same() const
        {
            return error.isEmpty() && !stopped && missing.isEmpty() && changed.isEmpty()
                   && unreadable.isEmpty();
        }
    };
    // Told before each file (index from 0, total, its path); returning false
    // stops the check.
    using Progress = std::function<bool(int index, int total, const QString& path)>;

    // One stored file: its SHA-256 (hexadecimal) and the bytes of its name,
    // relative to NoConvert.
    struct Listed {
        QByteArray hash;
        QByteArray path;
    };

    // Against the SHA-256 list at `checksums`.
    static Outcome run(const QString& checksums, const QString& no_convert, const Progress& progress);
    // Against these files (the catalog's).
    static Outcome run(const std::vector<Listed>& files, const QString& no_convert, const Progress& progress);

    // One line of the list as sha256sum -c takes it: hash and path, the
    // path's bytes unescaped. False for a line that it does not take.
    static bool parse_line(const QByteArray& line, QByteArray& hash, QByteArray& path);
    // The same for a line in text (a name in UTF-8).
    static bool parse_line(const QString& line, QByteArray& hash, QString& path);
};
