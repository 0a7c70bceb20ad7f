#include "gui_session.h"
#include "platform/time_zone.h"
#include "program/headless_station.h"
#include "real_drive.h"
#include "sim_options.h"
#include "simulated_unit.h"
#include "text_session.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char* argv[])
{
    set_up_time_zone();
    std::unique_ptr<QCoreApplication> app;
    if (SimOptions::wants_gui(argc, argv)) {
        auto gui_app = std::make_unique<QApplication>(argc, argv);
        gui_app->setQuitOnLastWindowClosed(false);
        app = std::move(gui_app);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QString error;
    const SimOptions options = SimOptions::parse(app->arguments().mid(1), error);
    if (error.isEmpty() && !options.drive_device.isEmpty() && !real_drives_supported())
        error = QStringLiteral("--drive-device takes a Linux block device; this system has none");
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n%s\n", error.toUtf8().constData(), SimOptions::usage());
        return 1;
    }
    if (options.help) {
        std::printf("%s\n", SimOptions::usage());
        return 0;
    }
    SimulatedUnit unit(options);
    if (options.gui)
        return run_gui_session(unit);
    if (options.headless)
        return run_headless_station(unit.environment());
    return TextSession(options, unit).run();
}
