#include "platform/linux/udisks_drives.h"

#include "platform/partition_facility.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QThread>
#include <QVariantMap>

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.UDisks2");
const QString FILESYSTEM = QStringLiteral("org.freedesktop.UDisks2.Filesystem");

// A connection of this thread's own: the default system bus connection
// belongs to the application's thread and may not exist without one.
QDBusConnection system_bus()
{
    const QString name = QStringLiteral("velm-tarrow-udisks-%1")
                             .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    if (!bus.isConnected()) {
        const QString reason = bus.lastError().message();
        QDBusConnection::disconnectFromBus(name);
        throw MountError("no system bus: " + reason.toStdString());
    }
    return bus;
}

QDBusMessage call(const QString& block_name, const QString& method, const QVariantMap& options)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        SERVICE, UdisksDrives::object_path(block_name), FILESYSTEM, method);
    QVariantMap with_options = options;
    // No password dialog: the station has nobody to answer it.
    with_options.insert(QStringLiteral("auth.no_user_interaction"), true);
    message << with_options;
    const QDBusMessage reply = system_bus().call(message);
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw MountError("UDisks2: " + reply.errorMessage().simplified().toStdString());
    return reply;
}

}   // namespace

QString UdisksDrives::mount(const QString& block_name, const QString& options)
{
    const QDBusMessage reply =
        call(block_name, QStringLiteral("Mount"), {{QStringLiteral("options"), options}});
    return reply.arguments().value(0).toString();
}

void UdisksDrives::unmount(const QString& block_name)
{
    call(block_name, QStringLiteral("Unmount"), {});
}

// UDisks2 writes every byte outside [A-Za-z0-9] as _XX.
QString UdisksDrives::object_path(const QString& block_name)
{
    QString escaped;
    for (const char byte : block_name.toUtf8()) {
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
            escaped += QLatin1Char(byte);
        else
            escaped += QStringLiteral("_%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escaped;
}
