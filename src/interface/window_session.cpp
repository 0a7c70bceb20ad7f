/*
 * Shows the main window and blocks in the event loop, with activation requests connected before
 * the loop starts; a QCoreApplication must already exist.
 */
#include "window_session.h"

#include "qt_interface.h"
#include "single_instance.h"

#include <QCoreApplication>

void run_window_session(const QString& icon_file, const CoreEnvironment& env,
                        SingleInstance& instance)
{
    MainWindow window(icon_file, env);
    QObject::connect(&instance, &SingleInstance::activation_requested, &window,
                     &MainWindow::bring_to_front);
    window.show();
    QCoreApplication::exec();   // its result is not used
}
