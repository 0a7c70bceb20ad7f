#include "text_session.h"

#include "device_list/device_list.h"
#include "platform/diagnostics.h"
#include "platform/termination_signals.h"
#include "velm_tarrow.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void print_row(const StatusRow& row)
{
    // A unit without a usable drive has no drive root: "fault" stands for it.
    const QString key = row.state() == UnitState::Fault ? QStringLiteral("fault") : row.key;
    std::printf("status\t%s\t%d\t%s\n", key.toUtf8().constData(), row.percent,
                row.filename.toUtf8().constData());
    std::fflush(stdout);
}

}   // namespace

TextSession::TextSession(const SimOptions& options, SimulatedUnit& unit)
    : options_(options), unit_(unit)
{
}

int TextSession::run()
{
    const CoreEnvironment& env = unit_.environment();
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    Velm_Tarrow facade(env);
    facade.start();
    bool done = false;
    // A signal ends the run the ordinary way: the facade is closed below.
    TerminationSignals termination;
    while (!done && !termination.requested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(env.timing.tick);
        done = tick(facade);
    }
    facade.close();
    env.workers->wait_all();
    return done || termination.requested() ? 0 : 2;
}

// One tick as the window does it; true once the goal of the run is met.
bool TextSession::tick(Velm_Tarrow& facade)
{
    try {
        for (const StatusRow& row : facade.device_repr()) {
            print_row(row);
            if (!row.copy.record_path.isEmpty() && !record_printed_) {
                diagnostics::print_line("Offload record: " + row.copy.record_path);
                record_printed_ = true;
            }
            if (row.state() == UnitState::Fault)
                ++fault_ticks_;
            else if (row.percent == 100)
                saw_full_ = true;
            released_ = released_ || (saw_full_ && row.notice.code != DriveNotice::Code::None);
        }
    } catch (const DeviceAccessError& error) {
        diagnostics::print_line(QString::fromLocal8Bit(error.what()));
    }
    if (options_.no_ext)
        return fault_ticks_ >= 3;
    // A real drive is also let go after green: the run waits for that.
    return saw_full_ && unit_.green_sent() && (released_ || !unit_.real_drive());
}
