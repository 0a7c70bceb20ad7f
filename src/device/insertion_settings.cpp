#include "device/insertion_settings.h"

#include "replica/replica_service.h"

InsertionSettings InsertionSettings::read(ReplicaService* replicas)
{
    InsertionSettings settings;
    settings.no_convert = NoConvertDir::get_no_convert();
    settings.replication = NoConvertDir::get_replication();
    if (!settings.names_replicas())
        return settings;
    if (replicas)
        settings.replicator = replicas->replicator(&settings.replicas_unavailable);
    else
        settings.replicas_unavailable = QStringLiteral("this program runs no replica queue");
    return settings;
}
