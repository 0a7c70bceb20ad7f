#include "replica/replica_target.h"

#include <QDir>
#include <QSysInfo>

namespace replica_target {

Kind kind_of(const QString& spec)
{
    // A leading colon is no remote (and Qt would take it for a resource).
    if (spec.trimmed().isEmpty() || spec.contains(QChar(0)) || spec.startsWith(':'))
        return Kind::invalid;
    if (QDir::isAbsolutePath(spec))
        return Kind::folder;
    // "remote:path"; a remote's name is not empty and holds no slash.
    const int colon = spec.indexOf(':');
    if (colon > 0 && !spec.left(colon).contains('/') && !spec.left(colon).contains('\\'))
        return Kind::rclone;
    return Kind::invalid;
}

QString expanded(const QString& spec, const QString& station)
{
    QString result = spec;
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
