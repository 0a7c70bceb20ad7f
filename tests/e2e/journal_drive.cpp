#include "journal_drive.h"

#include "loop_drive.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

QString run(const QString& program, const QStringList& arguments, QString* output = nullptr)
{
    return LoopDrive::run(program, arguments, output);
}


// Written and fsync'ed: the transaction holding the file (its data first,
// then its inode and folder entry) is committed to the journal; the
// metadata's own blocks are written back only later.
QString write_committed(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.flush()
        || ::fsync(file.handle()) != 0)
        return "cannot write " + path;
    return {};
}

QString build_once(const QString& image, const QString& tree, const std::map<QString, QByteArray>& late)
{
    QTemporaryDir scratch;
    const QString live = scratch.path() + "/live.img";
    const QString mount_point = scratch.path() + "/mnt";
    QDir().mkpath(mount_point);
    if (QString error = run("mkfs.ext4", {"-q", "-F", "-L", "UNIT", "-d", tree, live, "32M"}); !error.isEmpty())
        return error;
    QString device;
    if (QString error = run("losetup", {"--find", "--show", live}, &device); !error.isEmpty())
        return error;
    device = device.trimmed();
    QString failure = run("mount", {"-t", "ext4", device, mount_point});
    if (failure.isEmpty()) {
        for (const auto& [name, contents] : late)
            if (failure.isEmpty())
                failure = write_committed(mount_point + '/' + name, contents);
        // The power goes: nothing more reaches the device.
        run("blockdev", {"--setro", device});
        // The backing file as the loop device has written it so far: the
        // journal holds the new files, their folder's blocks do not yet.
        if (failure.isEmpty() && !QFile::copy(live, image))
            failure = "cannot copy " + live;
        run("umount", {mount_point});
    }
    run("blockdev", {"--setrw", device});
    run("losetup", {"-d", device});
    return failure;
}

}   // namespace

// Write-back of the folder's blocks may still beat the copy on a busy
// machine: then it is made again.
QString build_drive_with_journal_only(const QString& image, const QString& tree,
                                      const std::map<QString, QByteArray>& late)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        QFile::remove(image);
        if (QString failure = build_once(image, tree, late); !failure.isEmpty())
            return failure;
        const QStringList seen = names_without_journal(image);
        if (std::none_of(late.begin(), late.end(), [&](const auto& file) { return seen.contains(file.first); }))
            return {};
    }
    return WRITE_BACK_WON;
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
