#pragma once

#include <QString>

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

}  // namespace replica_target
