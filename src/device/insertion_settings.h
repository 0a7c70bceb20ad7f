#pragma once

#include "no_convert_dir.h"

#include <QString>

#include <memory>

class Replicator;
class ReplicaService;

// What one insertion runs by, read from conf.xml once as its copy starts:
// a setting changed meanwhile counts from the next insertion on.
struct InsertionSettings {
    QString no_convert;
    NoConvertDir::Replication replication;
    // Takes the files to the replicas; null when none is named, or when
    // they are named and no working queue could be had (then
    // `replicas_unavailable` says why and the unit is never green while
    // green waits for the replicas).
    std::shared_ptr<Replicator> replicator;
    QString replicas_unavailable;

    // conf.xml now, with the replicator of `replicas` when replicas are named.
    static InsertionSettings read(ReplicaService* replicas);
    bool names_replicas() const { return !replication.replicas.isEmpty(); }
    bool green_waits() const { return names_replicas() && !replication.green_after_local; }
};
