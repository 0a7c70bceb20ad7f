#include "gui_session.h"

#include "qt_interface.h"

#include <QCoreApplication>
#include <QDir>

int run_gui_session(SimulatedUnit& unit)
{
    const QString icon_file =
        QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("icon.ico");
    {
        MainWindow window(icon_file, unit.environment());
        window.show();
        QCoreApplication::exec();
    }
    unit.environment().workers->wait_all();
    return 0;
}
