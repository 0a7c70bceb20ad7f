#pragma once

#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

// Mounts and unmounts block devices through UDisks2 on the system bus, as
// the desktop does, so that polkit decides who may. Never powers a drive
// off. Errors are MountError with UDisks2's own reason.
class UdisksDrives {
public:
    // `bus_address`: empty for the system bus (tests name another one).
    explicit UdisksDrives(QString bus_address = {});

    // The mount point UDisks2 chose. `options` as for mount(8): "ro,noload".
    QString mount(const QString& block_name, const QString& options) const;
    void unmount(const QString& block_name) const;

    // UDisks2's object path for a block device ("sdb1").
    static QString object_path(const QString& block_name);

private:
    QDBusMessage call(const QString& block_name, const QString& method, const QVariantMap& options) const;
    QDBusMessage call_on_bus(const QDBusMessage& message) const;

    QString bus_address_;
};
