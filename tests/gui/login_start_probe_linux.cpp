#include "login_start_probe.h"

#include <QDir>
#include <QFile>

LoginStartProbe login_start_probe(const QString& work_folder, const LoginStartCommand& command)
{
    LoginStartProbe probe;
    probe.place = QDir(work_folder).filePath(QStringLiteral("config/autostart"));
    probe.prefix = "[Desktop Entry]\nType=Application\n";
    probe.holds = {"\nExec=\"" + command.program.toUtf8() + "\"\n", "\nPath=" + command.working_dir.toUtf8() + "\n"};
    return probe;
}

QByteArray login_start_entry(const LoginStartProbe& probe)
{
    QFile entry(probe.place + QStringLiteral("/velm-tarrow.desktop"));
    return entry.open(QIODevice::ReadOnly) ? entry.readAll() : QByteArray();
}

void remove_login_start_place(const LoginStartProbe&) {}   // inside the test's folder
