#include "program/headless_station.h"

#include "device_list/device_list.h"
#include "interface/no_convert_check.h"
#include "platform/diagnostics.h"
#include "platform/termination_signals.h"
#include "program/single_instance.h"

#include <QCoreApplication>

using diagnostics::print_line;

HeadlessStation::HeadlessStation(CoreEnvironment env, QObject* parent)
    : QObject(parent), env_(env), facade_(std::move(env))
{
    // Reads the member, since the parameter `env` has been moved into the facade by now.
    timer_.setInterval(int(env_.timing.tick.count()));
    connect(&timer_, &QTimer::timeout, this, &HeadlessStation::tick);
}

void HeadlessStation::start()
{
    say(QStringLiteral("Velm Tarrow offload station: waiting for a unit"));
    timer_.start();
    // The first report comes at once instead of one timer interval later.
    tick();
}

namespace {

// Picks the message by cause; partitions found as NTFS and FAT32 end it with "(found NTFS,
// FAT32)". Causes that leave the switch share the general line at the end.
QString fault_line(const DriveFault& fault)
{
    switch (fault.cause) {
    case DriveFault::Cause::NoExtPartition:
        if (fault.found.isEmpty())
            return QStringLiteral("fault: the unit's drive has no partition");
        return QStringLiteral("fault: the unit's drive has no ext3/ext4 partition (found %1)")
            .arg(fault.found.join(QStringLiteral(", ")));
    case DriveFault::Cause::MountNotAuthorised:
        return QStringLiteral("fault: mounting the unit's drive was not authorised (install the polkit rule)");
    case DriveFault::Cause::MountBusy:
        return QStringLiteral("fault: the unit's drive is busy and cannot be mounted");
    case DriveFault::Cause::MountServiceMissing:
        return QStringLiteral("fault: UDisks2 is missing or does not answer; the unit's drive is not mounted");
    case DriveFault::Cause::MountFailed:
    case DriveFault::Cause::None:
        break;
    }
    return QStringLiteral("fault: the unit's drive could not be mounted");
}

// An empty result means there is no notice to show, and row_line then adds nothing for it.
QString notice_line(const DriveNotice& notice)
{
    switch (notice.code) {
    case DriveNotice::Code::Mounted:
        return QStringLiteral("the drive was mounted read-only");
    case DriveNotice::Code::JournalReplayed:
        return QStringLiteral("the drive's journal was replayed on mount");
    case DriveNotice::Code::JournalSkipped:
        return QStringLiteral("the drive is mounted without its journal: the newest files may be missing");
    case DriveNotice::Code::Unmounted:
        return QStringLiteral("the drive is unmounted and may be removed");
    case DriveNotice::Code::UnmountFailed:
        return QStringLiteral("the drive could not be unmounted");
    case DriveNotice::Code::MountRefused:
        return QStringLiteral("the drive could not be mounted");
    case DriveNotice::Code::None:
        break;
    }
    return QString();
}

}  // namespace

// Builds the line from the row's state, then appends the drive's notice in brackets, such as
// "copying: K 42% a.bin (the drive was mounted read-only)". States without a case of their own
// read as copying.
QString HeadlessStation::row_line(const StatusRow& row)
{
    QString line;
    switch (row.state()) {
    case UnitState::Fault:
        line = fault_line(row.fault);
        break;
    case UnitState::Failed:
        line = QStringLiteral("error: %1: %2").arg(row.key, row.copy.error);
        break;
    case UnitState::Done:
        line = QStringLiteral("green: %1 is copied; the unit may be unplugged").arg(row.key);
        break;
    case UnitState::Checking:
        line = QStringLiteral("checking: %1 %2% %3").arg(row.key).arg(row.percent).arg(row.filename);
        break;
    case UnitState::Replicating:
        line = QStringLiteral("replicating: %1 %2% of the drive verified at the replicas")
                   .arg(row.key)
                   .arg(row.copy.replica.percent);
        // A replica fault does not end the replicating state: the progress stays in the line and
        // the reason for waiting follows it.
        if (row.copy.replica.fault.any())
            line += QStringLiteral("; waiting: %1").arg(row.copy.replica.fault.detail);
        break;
    default:
        line = QStringLiteral("copying: %1 %2% %3").arg(row.key).arg(row.percent).arg(row.filename);
        break;
    }
    QString detail = notice_line(row.notice);
    if (!row.notice.detail.isEmpty())
        detail += QStringLiteral(": ") + row.notice.detail;
    if (!detail.isEmpty())
        line += QStringLiteral(" (%1)").arg(detail);
    return line;
}

// Called by the timer and once by start. An exception while the status is read becomes a line of
// its own, so the timer goes on and the next tick tries again.
void HeadlessStation::tick()
{
    if (quitting_)
        return;
    if (!facade_.is_working()) {
        // Checked on each tick until the core works, so a folder stored while the station runs is
        // picked up without a restart. The repeated message is printed once, as say drops it.
        if (!passes_no_convert_check(Velm_Tarrow::get_no_convert())) {
            say(QStringLiteral("No NoConvert folder stored: velm-tarrow --set-no-convert PATH"));
            return;
        }
        facade_.start();
    }
    try {
        const StatusList rows = facade_.device_repr();
        const UnitState state = rows.isEmpty() ? UnitState::NoUnit : rows.first().state();
        // Kept for quit, which warns about a file in hand only if the last status read showed
        // copying or checking. Replicating does not count.
        copying_ = state == UnitState::Copying || state == UnitState::Checking;
        say(rows.isEmpty() ? QStringLiteral("no unit") : row_line(rows.first()));
    } catch (const std::exception& error) {
        say(QStringLiteral("device error: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

// Ticks repeat the same state many times; a line appears again only after a different one has come
// between.
void HeadlessStation::say(const QString& line)
{
    if (line == last_line_)
        return;
    last_line_ = line;
    print_line(line);
}

void HeadlessStation::quit()
{
    if (quitting_)
        return;
    // Set before the core closes, so a second request returns early and a late tick cannot start
    // the core again.
    quitting_ = true;
    timer_.stop();
    if (copying_)
        print_line(QStringLiteral("Quitting: the copy stops now; the file in hand is not kept."));
    // Nobody watches a station's window: no pause before the core closes.
    facade_.close_now();
    QCoreApplication::quit();
}

int run_headless_station(const CoreEnvironment& env)
{
    // The display does not matter: one station per user.
    SingleInstance instance(SingleInstance::default_folder(), SingleInstance::current_display());
    if (!instance.claim())
        return 0;
    HeadlessStation station(env);
    // A later start is told to wait while the station ends.
    const auto quit = [&instance, &station] {
        instance.set_closing();
        station.quit();
    };
    TerminationSignals termination(quit);
    QObject::connect(&instance, &SingleInstance::quit_requested, &station, quit);
    QObject::connect(&instance, &SingleInstance::activation_requested, [] {
        print_line(QStringLiteral("Another start asked for a window; this station has none"));
    });
    station.start();
    QCoreApplication::exec();
    env.workers->wait_all();
    return 0;
}
