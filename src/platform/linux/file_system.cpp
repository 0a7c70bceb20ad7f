/*
 * Translates between Qt's text and native paths, identifies folders and flushes file data.
 */
#include "platform/file_system.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

// Device and inode together identify a folder, so two paths to it compare equal; stat follows
// symbolic links. Any failure gives an empty result.
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return FolderIdentity{info.st_dev, info.st_ino};
}

std::filesystem::path path_from_text(const QString& text)
{
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString text_from_path(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// fdatasync also writes a changed file size, but may leave out timestamps.
bool flush_file_data(int fd)
{
    return ::fdatasync(fd) == 0;
}
