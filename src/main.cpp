#include "platform/core_environment.h"
#include "qt_interface.h"
#include "single_instance.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Only the tray menu's exit ends the event loop, never a closed window.
    app.setQuitOnLastWindowClosed(false);

    // A second start brings the running program's window to the front and
    // ends here, so one unit is never served twice.
    SingleInstance instance(SingleInstance::default_folder());
    if (!instance.claim())
        return 0;

    CoreEnvironment env = system_environment();
    const QString icon_file =
        QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("icon.ico");
    {
        MainWindow window(icon_file, env);
        QObject::connect(&instance, &SingleInstance::activation_requested, &window,
                         &MainWindow::bring_to_front);
        window.show();
        QCoreApplication::exec();   // its result is not used
    }
    // The process ends once the detection, copy and blink threads have.
    env.workers->wait_all();
    return 0;
}
