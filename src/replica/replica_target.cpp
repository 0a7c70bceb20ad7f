#include "replica/replica_target.h"

#include "platform/file_system.h"
#include "replica/connection_string.h"
#include "replica/mirror_place.h"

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
    const connection_string::Remote remote = connection_string::parse(where);
    if (remote.valid && !remote.name.contains('/') && !remote.name.contains('\\'))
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

QString shown(const QString& where)
{
    return kind_of(where) == Kind::folder ? where : connection_string::shown(where);
}

QStringList shown(const QStringList& replicas)
{
    QStringList result;
    for (const QString& where : replicas)
        result << shown(where);
    return result;
}

QString without_secrets(const QString& where)
{
    return kind_of(where) == Kind::folder ? where : connection_string::without_secrets(where);
}

QString without_options(const QString& text, const QString& where)
{
    return kind_of(where) == Kind::folder ? text : connection_string::without_options(text, where);
}

namespace {

std::optional<ReplicaFault> secret_refusal(const QString& where)
{
    const QStringList keys = connection_string::secret_keys(where);
    if (keys.isEmpty())
        return std::nullopt;
    return ReplicaFault{
        ReplicaFault::Code::secret_in_settings,
        QStringLiteral("The replica %1 is refused: its connection string gives a credential (%2), and "
                       "conf.xml holds none; set the remote up in rclone's config (rclone config, or the "
                       "file RCLONE_CONFIG names) and add it by its name, as %3")
            .arg(shown(where), keys.join(QStringLiteral(", ")),
                 connection_string::parse(where).name + QStringLiteral(":PATH"))};
}

std::optional<ReplicaFault> place_refusal(const QString& mirror, const QString& no_convert)
{
    switch (mirror_place(path_from_text(mirror), path_from_text(no_convert))) {
    case MirrorPlace::same:
        return ReplicaFault{ReplicaFault::Code::mirror_is_no_convert,
                            QStringLiteral("The replica %1 is refused: it is the NoConvert folder %2 itself "
                                           "(the same device and inode); a mirror must be another place")
                                .arg(mirror, no_convert)};
    case MirrorPlace::inside:
        return ReplicaFault{ReplicaFault::Code::mirror_in_no_convert,
                            QStringLiteral("The replica %1 is refused: it lies inside the NoConvert folder %2; "
                                           "a mirror must be another place")
                                .arg(mirror, no_convert)};
    case MirrorPlace::holds:
        return ReplicaFault{ReplicaFault::Code::mirror_holds_no_convert,
                            QStringLiteral("The replica %1 is refused: it holds the NoConvert folder %2; a "
                                           "mirror must be another place")
                                .arg(mirror, no_convert)};
    case MirrorPlace::apart:
        break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ReplicaFault> refusal(const QString& where, const QString& no_convert)
{
    if (kind_of(where) != Kind::folder)
        return secret_refusal(where);
    if (no_convert.isEmpty())
        return std::nullopt;
    return place_refusal(where, no_convert);
}

}  // namespace replica_target
