#include "login_start_probe.h"

#include <QDir>
#include <QSettings>
#include <QUuid>

namespace {

const QString VALUE_NAME = QStringLiteral("Velm Tarrow");

}  // namespace

LoginStartProbe login_start_probe(const QString&, const LoginStartCommand& command)
{
    LoginStartProbe probe;
    probe.place = QStringLiteral("HKEY_CURRENT_USER\\Software\\Velm Tarrow tests\\Run ")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    probe.prefix = "cmd.exe /c cd /d ";
    probe.holds = {"cd /d \"" + QDir::toNativeSeparators(command.working_dir).toUtf8() + "\" && ",
                   "start \"\" \"" + QDir::toNativeSeparators(command.program).toUtf8() + "\""};
    return probe;
}

QByteArray login_start_entry(const LoginStartProbe& probe)
{
    return QSettings(probe.place, QSettings::NativeFormat).value(VALUE_NAME).toString().toUtf8();
}

void remove_login_start_place(const LoginStartProbe& probe)
{
    QSettings(probe.place, QSettings::NativeFormat).remove(QString());
}
