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
    timer_.setInterval(int(env_.timing.tick.count()));
    connect(&timer_, &QTimer::timeout, this, &HeadlessStation::tick);
}

void HeadlessStation::start()
{
    say(QStringLiteral("Velm Tarrow offload station: waiting for a unit"));
    timer_.start();
    tick();
}

QString HeadlessStation::row_line(const StatusRow& row)
{
    QString line;
    if (row.key == WRONG_FORMAT_STRING)
        line = QStringLiteral("fault: the unit's drive has no usable ext3/ext4 partition");
    else if (!row.copy.error.isEmpty())
        line = QStringLiteral("error: %1: %2").arg(row.key, row.copy.error);
    else if (row.percent >= 100)
        line = QStringLiteral("green: %1 is copied; the unit may be unplugged").arg(row.key);
    else
        line = QStringLiteral("copying: %1 %2% %3").arg(row.key).arg(row.percent).arg(row.filename);
    if (!row.drive_notice.isEmpty())
        line += QStringLiteral(" (%1)").arg(row.drive_notice);
    return line;
}

void HeadlessStation::tick()
{
    if (quitting_)
        return;
    if (!facade_.is_working()) {
        if (!passes_no_convert_check(Velm_Tarrow::get_no_convert())) {
            say(QStringLiteral("No NoConvert folder stored: velm-tarrow --set-no-convert PATH"));
            return;
        }
        facade_.start();
    }
    try {
        const StatusList rows = facade_.device_repr();
        copying_ = !rows.isEmpty() && rows.first().key != WRONG_FORMAT_STRING
            && rows.first().percent < 100 && rows.first().copy.error.isEmpty();
        say(rows.isEmpty() ? QStringLiteral("no unit") : row_line(rows.first()));
    } catch (const std::exception& error) {
        say(QStringLiteral("device error: %1").arg(QString::fromLocal8Bit(error.what())));
    }
}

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
