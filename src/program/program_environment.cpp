#include "program/program_environment.h"

#include "copy/offload_record.h"
#include "platform/file_system.h"
#include "platform/machine_facilities.h"
#include "replica/replica_queue.h"
#include "replica/replica_service.h"

#include <QFileInfo>

CoreEnvironment compose_environment(std::shared_ptr<HidFacility> hid,
                                    std::shared_ptr<PartitionFacility> partitions, const Timing& timing,
                                    bool verify_copies, const QString& record_folder)
{
    CoreEnvironment env{std::move(hid), std::move(partitions), timing, std::make_shared<WorkerThreads>(),
                        verify_copies};
    const QString records = record_folder.isEmpty() ? OffloadRecord::default_folder() : record_folder;
    ReplicaService::Config config;
    config.queue_file = default_replica_queue_file(records);
    config.temporaries_folder = path_from_text(QFileInfo(records).absolutePath() + "/temporaries");
    config.timing = timing;
    env.replicas = std::make_shared<ReplicaService>(config, *env.workers);
    env.replicas->resume_leftovers();
    return env;
}

CoreEnvironment program_environment(bool verify_copies)
{
    const MachineFacilities machine = machine_facilities();
    return compose_environment(machine.hid, machine.partitions, Timing(), verify_copies);
}
