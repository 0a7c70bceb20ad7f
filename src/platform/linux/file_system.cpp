#include "platform/file_system.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

std::optional<FolderIdentity> folder_identity(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::nullopt;
    return FolderIdentity{info.st_dev, info.st_ino};
}

// One syncfs at the end of a copy costs far less than an fsync per file.
void flush_file_system(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot open " + folder.string());
    int result = ::syncfs(fd);
    int error = errno;
    ::close(fd);
    if (result != 0)
        throw std::system_error(error, std::generic_category(), "cannot flush " + folder.string());
}

std::filesystem::path path_from_text(const QString& text)
{
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString text_from_path(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}
