/*
 * Reads the mount table through libmount into plain entries and finds the one that holds a path.
 * The text is copied into each entry, so the result outlives the libmount table.
 */
#include "platform/linux/mount_table.h"

#include <libmount/libmount.h>

#include <QDir>

#include <memory>
#include <stdexcept>

namespace {

struct TableUnref {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterFree {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};

QString text(const char* value)
{
    return value ? QString::fromLocal8Bit(value) : QString();
}

}   // namespace

std::vector<MountEntry> read_mount_table()
{
    std::unique_ptr<libmnt_table, TableUnref> table(mnt_new_table());
    if (!table || mnt_table_parse_mtab(table.get(), nullptr) != 0)
        throw std::runtime_error("cannot read the mount table");
    std::unique_ptr<libmnt_iter, IterFree> iter(mnt_new_iter(MNT_ITER_FORWARD));
    std::vector<MountEntry> entries;
    // Only borrowed from the table, so it is not released here.
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0)
    {
        const QString root = text(mnt_fs_get_root(fs));
        entries.push_back(MountEntry{text(mnt_fs_get_srcpath(fs)), text(mnt_fs_get_target(fs)),
                                     text(mnt_fs_get_fstype(fs)),
                                     root.isEmpty() ? QStringLiteral("/") : root,
                                     text(mnt_fs_get_options(fs))});
    }
    return entries;
}

// Returns table.end() when nothing holds the path; the iterator is valid only as long as the
// caller's vector is unchanged.
std::vector<MountEntry>::const_iterator mount_holding(const std::vector<MountEntry>& table,
                                                      const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    auto best = table.end();
    for (auto entry = table.begin(); entry != table.end(); ++entry) {
        const QString point = QDir::cleanPath(entry->mount_point);
        // The added slash keeps "/media/a" from holding "/media/ab". The root needs its own test,
        // as adding a slash to it gives "//".
        const bool holds = clean == point || point == QLatin1String("/")
            || clean.startsWith(point + QLatin1Char('/'));
        // Later mounts hide earlier ones at the same point.
        if (holds && (best == table.end() || point.size() >= QDir::cleanPath(best->mount_point).size()))
            best = entry;
    }
    return best;
}
