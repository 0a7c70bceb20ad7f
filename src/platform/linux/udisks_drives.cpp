#include "platform/linux/udisks_drives.h"

#include "platform/diagnostics.h"
#include "platform/partition_facility.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QThread>
#include <QVariantMap>

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.UDisks2");
const QString FILESYSTEM = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString BLOCK = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString NO_USER_INTERACTION = QStringLiteral("auth.no_user_interaction");

// UDisks2 has the block device but no file system on it: it has not (yet)
// taken in what udev found there.
bool lacks_file_system(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")
            || reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface"))
        && reply.errorMessage().contains(FILESYSTEM);
}

// The kind of refusal, by the D-Bus error's name (never by its message).
MountError::Reason refusal_of(const QString& error_name)
{
    // Matched anywhere in the name because UDisks2 has longer variants too, such as
    // NotAuthorizedCanObtain and NotAuthorizedDismissed.
    if (error_name.contains(QLatin1String("NotAuthorized")))
        return MountError::Reason::NotAuthorised;
    if (error_name.endsWith(QLatin1String(".DeviceBusy")) || error_name.endsWith(QLatin1String(".Busy")))
        return MountError::Reason::Busy;
    // A service that is absent and one that stays silent are reported alike.
    if (error_name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
        || error_name == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || error_name == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || error_name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return MountError::Reason::ServiceMissing;
    return MountError::Reason::Failed;
}

// One connection per call, of this thread's own: calls are rare (two per
// insertion), the default connection belongs to the application's thread,
// and a bus restarted meanwhile is found afresh.
}   // namespace

UdisksDrives::UdisksDrives(QString bus_address, Timing::Duration call_timeout)
    : bus_address_(std::move(bus_address)), call_timeout_(call_timeout)
{
}

QDBusMessage UdisksDrives::call_on_bus(const QDBusMessage& message) const
{
    // The thread's id in the name keeps two threads that call at once from sharing a connection,
    // or from closing each other's.
    const QString name = QStringLiteral("velm-tarrow-udisks-%1")
                             .arg(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    QDBusMessage reply;
    QString failure;
    {
        QDBusConnection bus = bus_address_.isEmpty()
            ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
            : QDBusConnection::connectToBus(bus_address_, name);
        if (bus.isConnected())
            reply = bus.call(message, QDBus::Block, static_cast<int>(call_timeout_.count()));
        else
            failure = bus.lastError().message();
    }
    // Must come after the inner scope: the connection closes only once no QDBusConnection object
    // refers to it.
    QDBusConnection::disconnectFromBus(name);
    if (!failure.isNull())
        throw MountError("no system bus: " + failure.simplified().toStdString(),
                         MountError::Reason::ServiceMissing);
    return reply;
}

QDBusMessage UdisksDrives::call(const QString& block_name, const QString& method,
                                const QVariantMap& options) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        SERVICE, UdisksDrives::object_path(block_name), FILESYSTEM, method);
    QVariantMap with_options = options;
    // No password dialog: the station has nobody to answer it.
    with_options.insert(NO_USER_INTERACTION, true);
    message << with_options;
    QDBusMessage reply = call_on_bus(message);
    // A device event UDisks2 missed (it was busy or stopped as the drive
    // came) is never sent again by itself: it is asked to look again.
    if (method == QLatin1String("Mount") && lacks_file_system(reply) && rescan(block_name))
        reply = call_on_bus(message);
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        throw MountError("UDisks2 did not answer within " + std::to_string(call_timeout_.count()) + " ms",
                         MountError::Reason::ServiceMissing);
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw MountError("UDisks2: " + reply.errorMessage().simplified().toStdString(),
                         refusal_of(reply.errorName()));
    return reply;
}

bool UdisksDrives::rescan(const QString& block_name) const
{
    diagnostics::print_line(QStringLiteral("UDisks2 sees no file system on %1; asking it to look again").arg(block_name));
    QDBusMessage message =
        QDBusMessage::createMethodCall(SERVICE, UdisksDrives::object_path(block_name), BLOCK, QStringLiteral("Rescan"));
    message << QVariantMap{{NO_USER_INTERACTION, true}};
    const QDBusMessage reply = call_on_bus(message);
    if (reply.type() != QDBusMessage::ErrorMessage)
        return true;
    diagnostics::print_line(QStringLiteral("UDisks2 did not look again at %1: %2")
                                .arg(block_name, reply.errorMessage().simplified()));
    return false;
}

QString UdisksDrives::mount(const QString& block_name, const QString& options) const
{
    const QDBusMessage reply =
        call(block_name, QStringLiteral("Mount"), {{QStringLiteral("options"), options}});
    // value(0) gives an invalid variant when the reply has no arguments, so the result is then an
    // empty string.
    return reply.arguments().value(0).toString();
}

void UdisksDrives::unmount(const QString& block_name) const
{
    // The reply carries nothing needed here; a refusal has already been thrown by call().
    call(block_name, QStringLiteral("Unmount"), {});
}

// UDisks2 writes every byte outside [A-Za-z0-9] as _XX.
QString UdisksDrives::object_path(const QString& block_name)
{
    QString escaped;
    // Works on UTF-8 bytes: "sdb1" stays as it is, "dm-0" becomes "dm_2d0", and a two-byte letter
    // becomes two escapes. The uchar cast keeps bytes above 127 from turning into negative
    // numbers.
    for (const char byte : block_name.toUtf8()) {
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9'))
            escaped += QLatin1Char(byte);
        else
            escaped += QStringLiteral("_%1").arg(uchar(byte), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + escaped;
}
