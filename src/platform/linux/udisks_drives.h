#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include "platform/timing.h"

// Mounts and unmounts block devices through UDisks2 on the system bus, as
// the desktop does, so that polkit decides who may. Never powers a drive
// off. Errors are MountError with UDisks2's own reason.
class UdisksDrives {
public:
    // `bus_address`: empty for the system bus (tests name another one).
    // A call not answered within `call_timeout` fails with a MountError:
    // a UDisks2 that hangs never holds detection or quitting for long.
    explicit UdisksDrives(QString bus_address = {}, Timing::Duration call_timeout = Timing{}.bus_call);

    // The mount point UDisks2 chose. `options` as for mount(8): "ro,noload".
    QString mount(const QString& block_name, const QString& options) const;
    void unmount(const QString& block_name) const;

    // UDisks2's object path for a block device ("sdb1").
    static QString object_path(const QString& block_name);

private:
    QDBusMessage call(const QString& block_name, const QString& method, const QVariantMap& options) const;
    QDBusMessage call_on_bus(const QDBusMessage& message) const;
    // Asks UDisks2 to probe the device afresh; whether it did.
    bool rescan(const QString& block_name) const;

    QString bus_address_;
    Timing::Duration call_timeout_;
};
