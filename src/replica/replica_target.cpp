#include "replica/replica_target.h"

#include <QDir>
#include <QSysInfo>

namespace replica_target {

Kind kind_of(const QString& where)
{
    // A leading colon is no remote (and Qt would take it for a resource).
    if (where.trimmed().isEmpty() || where.contains(QChar(0)) || where.startsWith(':'))
        return Kind::invalid;
    if (QDir::isAbsolutePath(where))
        return Kind::folder;
    // "remote:path"; a remote's name is not empty and holds no slash.
    const int colon = where.indexOf(':');
    if (colon > 0 && !where.left(colon).contains('/') && !where.left(colon).contains('\\'))
        return Kind::rclone;
    return Kind::invalid;
}

QString expanded(const QString& where, const QString& station)
{
    QString result = where;
    return result.replace(QStringLiteral("{station}"), station);
}

QString station_name(const QString& configured)
{
    if (!configured.trimmed().isEmpty())
        return configured.trimmed();
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("station") : host;
}

}  // namespace replica_target
