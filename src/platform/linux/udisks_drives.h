#pragma once

#include <QString>

// Mounts and unmounts block devices through UDisks2 on the system bus, as
// the desktop does, so that polkit decides who may. Never powers a drive
// off. Errors are MountError with UDisks2's own reason.
class UdisksDrives {
public:
    // The mount point UDisks2 chose. `options` as for mount(8): "ro,noload".
    static QString mount(const QString& block_name, const QString& options);
    static void unmount(const QString& block_name);

    // UDisks2's object path for a block device ("sdb1").
    static QString object_path(const QString& block_name);
};
