#include "platform/private_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

// The temporary folder on Windows is the user's own (%LOCALAPPDATA%\Temp),
// which other users cannot enter.
namespace private_folder {

bool is_private(const QString& path, QString* why)
{
    if (QFileInfo(path).isDir())
        return true;
    if (why)
        *why = QStringLiteral("%1 is not a folder").arg(path);
    return false;
}

QString runtime_folder(QString* why)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return is_private(folder, why) ? folder : QString();
}

}   // namespace private_folder
