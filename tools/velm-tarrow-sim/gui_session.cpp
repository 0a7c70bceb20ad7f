#include "gui_session.h"

#include "platform/termination_signals.h"
#include "qt_interface.h"
#include "window_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

int run_gui_session(SimulatedUnit& unit)
{
    const QString icon_file =
        QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("icon.ico");
    QTranslator translator;
    install_window_translation(translator);   // the window as the program shows it
    // Signals run the window's exit; held during the wait for the workers.
    MainWindow* exit_target = nullptr;
    TerminationSignals termination([&exit_target] {
        if (exit_target)
            exit_target->exact_close();
    });
    {
        MainWindow window(icon_file, unit.environment());
        exit_target = &window;
        window.show();
        QCoreApplication::exec();
        exit_target = nullptr;
    }
    unit.environment().workers->wait_all();
    return 0;
}
