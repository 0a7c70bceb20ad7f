#pragma once

#include "replica/replica_queue.h"

#include <QString>
#include <QStringList>

#include <optional>

// A replica as conf.xml names it: a local folder (an absolute path, a
// mirror disk) or an rclone remote path ("central:offloads/{station}").
// "{station}" stands for the station's name.
namespace replica_target {

enum class Kind { folder, rclone, invalid };

Kind kind_of(const QString& where);
// The replica with every "{station}" replaced.
QString expanded(const QString& where, const QString& station);
// The station's name: `configured` unless empty, else the host name.
QString station_name(const QString& configured);

// The replica as it is printed and shown: a remote by its name and path
// only, never its options (see connection_string.h).
QString shown(const QString& where);
QStringList shown(const QStringList& replicas);
// The replica as conf.xml keeps it: a remote's credentials left empty.
QString without_secrets(const QString& where);
// The engine's words about `where` with its options taken out.
QString without_options(const QString& text, const QString& where);

// Why `where` can never be a replica of the NoConvert folder `no_convert`:
// a remote that gives a credential in its connection string, or a mirror
// that is NoConvert, lies in it or holds it. The detail is one English
// line naming the replica as shown. Checked when a replica is added and
// again at each insertion, since the folders may have moved since.
std::optional<ReplicaFault> refusal(const QString& where, const QString& no_convert);

}  // namespace replica_target
