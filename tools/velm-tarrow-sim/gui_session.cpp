#include "gui_session.h"

#include "no_convert_folder_dialog.h"
#include "platform/diagnostics.h"
#include "platform/termination_signals.h"
#include "program/single_instance.h"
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
    QTranslator chooser_translator;
    NoConvertFolderDialog::install_translation(chooser_translator);   // the chooser too
    // One window per user and display, the program's or the simulator's.
    SingleInstance instance(SingleInstance::default_folder(), SingleInstance::current_display());
    if (!instance.claim())
        return 0;
    // Signals run the window's exit; held during the wait for the workers.
    MainWindow* exit_target = nullptr;
    TerminationSignals termination([&exit_target] {
        if (exit_target)
            exit_target->exact_close();
    });
    {
        MainWindow window(icon_file, unit.environment());
        exit_target = &window;
        QObject::connect(&instance, &SingleInstance::activation_requested, &window,
                         &MainWindow::bring_to_front);
        QObject::connect(&instance, &SingleInstance::quit_requested, &window, &MainWindow::exact_close);
        QObject::connect(&window, &MainWindow::exit_started, &instance, &SingleInstance::set_closing);
        window.show();
        QCoreApplication::exec();
        exit_target = nullptr;
    }
    unit.environment().workers->wait_all();
    return 0;
}
