/*
 * Builds the copy core's environment from the system's own and adds a replicator that shares its
 * timing and workers. start_replicator() decides whether there is anything to replicate, and
 * stop_replicator() is its counterpart for the exit.
 */
#include "program/program_environment.h"

#include "copy/offload_record.h"
#include "no_convert_dir.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "replica/replicator.h"

#include <QFileInfo>

CoreEnvironment program_environment(bool verify_copies)
{
    CoreEnvironment env = system_environment();
    env.verify_copies = verify_copies;
    // Comes last because start_replicator() reads the timing and the workers of the environment
    // being built.
    env.replicator = start_replicator(env);
    return env;
}

std::shared_ptr<Replicator> start_replicator(const CoreEnvironment& env, const QString& record_folder)
{
    const QString records = record_folder.isEmpty() ? OffloadRecord::default_folder() : record_folder;
    const QString queue_file = default_replica_queue_file(records);
    // Nothing to do without replicas, unless files still wait from before.
    if (NoConvertDir::get_replication().replicas.isEmpty() && !QFileInfo::exists(queue_file))
        return nullptr;
    try {
        Replicator::Options options;
        options.timing = env.timing;
        // The temporaries lie beside the records folder, not in it: records in /a/records give
        // /a/temporaries.
        options.temporaries_folder = path_from_text(QFileInfo(records).absolutePath() + "/temporaries");
        return Replicator::start(open_sqlite_replica_queue(queue_file), *env.workers, options);
    } catch (const std::exception& e) {
        diagnostics::print_line(QString::fromStdString(e.what()));
        return nullptr;
    }
}

void stop_replicator(const CoreEnvironment& env)
{
    if (env.replicator)
        env.replicator->stop();
}
