#include "loop_drive.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

LoopDrive::LoopDrive(QString image, QString mount_point)
    : image_(std::move(image)), mount_point_(std::move(mount_point))
{
}

LoopDrive::~LoopDrive()
{
    // Unmounted first, because a mounted file system keeps the loop device in use.
    unmount();
    if (!device_.isEmpty())
        run("losetup", {"-d", device_});
}

QString LoopDrive::run(const QString& program, const QStringList& arguments, QString* output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return program + " did not finish";
    // Filled before the exit code is looked at, so a failing tool's output is delivered too.
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    if (process.exitCode() != 0)
        return program + ": " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return {};
}

QString LoopDrive::build(const QString& tree)
{
    return run("mkfs.ext4", {"-q", "-F", "-L", "UNIT", "-d", tree, image_, "32M"});
}

QString LoopDrive::attach()
{
    if (QString error = run("losetup", {"--find", "--show", image_}, &device_); !error.isEmpty())
        return error;
    // Blocks a holder kept cached from the device's earlier image are
    // dropped: what is read is this image.
    return run("blockdev", {"--flushbufs", device_});
}

QString LoopDrive::mount()
{
    QDir().mkpath(mount_point_);
    const QString error = run("mount", {"-t", "ext4", device_, mount_point_});
    mounted_ = error.isEmpty();
    return error;
}

QString LoopDrive::unmount()
{
    if (!mounted_)
        return {};
    const QString error = run("umount", {mount_point_});
    // A failed umount leaves the flag set, so the destructor tries once more.
    mounted_ = !error.isEmpty();
    return error;
}

QString LoopDrive::block_name() const
{
    return QFileInfo(device_).fileName();
}
