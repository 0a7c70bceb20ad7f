/*
 * Chooses the copy core's environment from one environment variable: a folder named there becomes
 * the drive of a fake unit, otherwise the system's facilities are used.
 */
#include "program_environment.h"

#include "platform/diagnostics.h"
#include "platform/fake/fake_hid_facility.h"
#include "platform/fake/fake_partition_facility.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char* const SIMULATED_DRIVE = "VELM_TARROW_SIMULATED_DRIVE";
const Timing::Duration SIMULATED_STEP{20};

CoreEnvironment simulated_environment(const QString& folder)
{
    // The root is absolute and ends in one slash: "/tmp/unit" and "/tmp/unit/" both give
    // "/tmp/unit/", and a relative folder is resolved against the current directory.
    const QString root = QDir(QFileInfo(folder).absoluteFilePath()).path() + QLatin1Char('/');
    diagnostics::print_line(QStringLiteral("Simulated unit with the drive %1 (%2)").arg(root, SIMULATED_DRIVE));
    auto partitions = std::make_shared<FakePartitionFacility>();
    partitions->set_partitions({Partition{root, QStringLiteral("EXT4")}});
    auto hid = std::make_shared<FakeHidFacility>();
    hid->attach("/dev/hidraw-simulated");
    return CoreEnvironment{hid, partitions, Timing::scaled_to(SIMULATED_STEP),
                           std::make_shared<WorkerThreads>()};
}

}  // namespace

CoreEnvironment program_environment()
{
    // A variable set to empty text counts as unset.
    const QString folder = qEnvironmentVariable(SIMULATED_DRIVE);
    if (!folder.isEmpty())
        return simulated_environment(folder);
    return system_environment();
}
