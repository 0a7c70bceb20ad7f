#pragma once

#include "replica/replica_queue.h"

#include <QString>
#include <QStringList>

#include <vector>

// The central side answers which unit was offloaded where and when with
// standard tools: each insertion's text record and its SHA-256 list go to
// every replica under records/{station}/, sent only once the files they
// list are verified there, and never over what is stored (a key that holds
// another content gets a name beside it, as for any file).
namespace central_records {

// Where the records are staged for the replicas: a replica stores a file
// under its path relative to a local folder, so the two files are linked
// (copied where a link cannot be made) into `staging`/records/{station}/.
QString staging_beside(const QString& record_folder);

// The queue items for `record` (its `.sha256` beside it, if there) and each
// of `targets`. Throws std::runtime_error when they cannot be staged.
std::vector<ReplicaItem> items_for(const QString& insertion, const QString& record, const QString& station,
                                   const QStringList& targets, const QString& staging);

}  // namespace central_records
