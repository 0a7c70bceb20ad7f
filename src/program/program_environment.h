#pragma once

#include "platform/core_environment.h"

#include <QString>

// The environment the program runs its copy core in: the machine's own
// facilities, with the options of its command line, and the replicator
// when replicas are set or files still wait for one.
CoreEnvironment program_environment(bool verify_copies);

// The replicator over the queue beside `record_folder` (empty: the per-user
// data folder's), started on the environment's workers; null when there is
// nothing to replicate or its queue cannot be opened (a line says why).
std::shared_ptr<Replicator> start_replicator(const CoreEnvironment& env, const QString& record_folder = {});
// Before waiting for the workers at exit.
void stop_replicator(const CoreEnvironment& env);
