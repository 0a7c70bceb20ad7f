#pragma once

#include <QString>

#include <vector>

// One line of the system's mount table.
struct MountEntry {
    QString source;        // "/dev/sdb1", or what a pseudo file system names
    QString mount_point;
    QString type;          // "ext4"
    // The folder of the file system that is mounted there: "/" for its
    // root, "/DCIM" for a bind mount of one of its folders.
    QString fs_root = QStringLiteral("/");
    QString options;       // VFS and file system options, "ro,nosuid,norecovery"
};

// The mount table of this process (/proc/self/mountinfo, through libmount),
// in mount order. Throws std::runtime_error when it cannot be read.
std::vector<MountEntry> read_mount_table();

// The entry whose mount point holds `path` (the deepest one), if any.
std::vector<MountEntry>::const_iterator mount_holding(const std::vector<MountEntry>& table,
                                                      const QString& path);
