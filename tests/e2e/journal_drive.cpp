#include "journal_drive.h"

#include "loop_drive.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>

namespace {

QString run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    return LoopDrive::run(program, arguments, output);
}

QByteArray contents_of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The image after the late files were written and the file system was
// unmounted cleanly: everything in place.
QString build_after(const QString& after, const QString& mount_point, const std::map<QString, QByteArray>& late)
{
    LoopDrive drive(after, mount_point);
    if (QString error = drive.attach(); !error.isEmpty())
        return error;
    if (QString error = drive.mount(); !error.isEmpty())
        return error;
    for (const auto& [name, contents] : late) {
        QFile file(drive.root() + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return "cannot write " + file.fileName();
    }
    return drive.unmount();
}

// The journal's own blocks, which the journal transaction must not hold.
QString journal_blocks(const QString& image, QSet<qint64>& blocks)
{
    QString listing;
    if (QString error = run("debugfs", {"-R", "blocks <8>", image}, &listing); !error.isEmpty())
        return error;
    for (const QString& number : listing.split(' ', Qt::SkipEmptyParts))
        blocks.insert(number.toLongLong());
    return blocks.isEmpty() ? "no journal in " + image : QString();
}

// One journal transaction that turns `image` into `after`: every block that
// differs, written to the journal and committed, the image marked as
// needing recovery. Nothing of it reaches the blocks in place.
QString journal_the_difference(const QString& image, const QString& after, const QString& scratch)
{
    const QByteArray before_bytes = contents_of(image);
    const QByteArray after_bytes = contents_of(after);
    if (before_bytes.size() < 2048 || before_bytes.size() != after_bytes.size())
        return "cannot read " + image + " and " + after;
    const int block_size = 1024 << static_cast<unsigned char>(before_bytes[1024 + 24]);
    QSet<qint64> journal;
    if (QString error = journal_blocks(image, journal); !error.isEmpty())
        return error;
    QStringList changed;
    QByteArray changed_bytes;
    for (qint64 block = 0; block < before_bytes.size() / block_size; ++block) {
        const qint64 at = block * block_size;
        if (journal.contains(block)
            || std::equal(before_bytes.begin() + at, before_bytes.begin() + at + block_size, after_bytes.begin() + at))
            continue;
        changed << QString::number(block);
        changed_bytes += after_bytes.mid(at, block_size);
    }
    QFile blocks(scratch + "/blocks");
    QFile commands(scratch + "/commands");
    if (!blocks.open(QIODevice::WriteOnly) || blocks.write(changed_bytes) != changed_bytes.size()
        || !commands.open(QIODevice::WriteOnly))
        return "cannot write in " + scratch;
    blocks.close();
    commands.write("jo\njw -b " + changed.join(',').toUtf8() + ' ' + QFile::encodeName(blocks.fileName()) + "\njc\n");
    commands.close();
    return run("debugfs", {"-w", "-f", commands.fileName(), image});
}

}   // namespace

// Made from two images rather than by stopping a live one after its commit:
// the machine's write-back (a sync or a device's last close anywhere) could
// put the late files in place before any copy of a live image was taken.
QString build_drive_with_journal_only(const QString& image, const QString& tree,
                                      const std::map<QString, QByteArray>& late)
{
    QTemporaryDir scratch;
    const QString after = scratch.path() + "/after.img";
    QFile::remove(image);
    if (QString error = run("mkfs.ext4", {"-q", "-F", "-L", "UNIT", "-d", tree, image, "32M"}); !error.isEmpty())
        return error;
    if (!QFile::copy(image, after))
        return "cannot copy " + image;
    if (QString error = build_after(after, scratch.path() + "/mnt", late); !error.isEmpty())
        return error;
    if (QString error = journal_the_difference(image, after, scratch.path()); !error.isEmpty())
        return error;
    const QStringList seen = names_without_journal(image);
    if (std::any_of(late.begin(), late.end(), [&](const auto& file) { return seen.contains(file.first); }))
        return "the late files are in place in " + image;
    return {};
}

QStringList names_without_journal(const QString& image)
{
    QString listing;
    run("debugfs", {"-R", "ls -p /", image}, &listing);
    QStringList names;
    // "/inode/mode/uid/gid/name/size/" a line.
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('/');
        if (fields.size() > 5 && !fields[5].isEmpty() && fields[5] != "." && fields[5] != "..")
            names << fields[5];
    }
    return names;
}
