/*
 * Finds the label and UUID of the file system that holds a path. The mount table gives the source
 * device, whose superblock is probed first, with udev's database as the fallback. Whatever cannot
 * be found out gives empty facts, not an error.
 */
#include "platform/volume_facts.h"

#include "platform/linux/mount_table.h"
#include "platform/linux/udev_handles.h"

#include <blkid/blkid.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace {

QString property(udev_device* device, const char* name)
{
    return QString::fromStdString(udev_text(udev_device_get_property_value(device, name)));
}

// The udev database, readable by anyone, where udev runs.
VolumeFacts from_udev(const std::string& block_name)
{
    const auto lock = udev_lock();
    const UdevContext context = new_udev_context();
    const UdevDevice device = udev_device_by_name(context.get(), "block", block_name);
    if (!device)
        return {};
    return VolumeFacts{property(device.get(), "ID_FS_LABEL"), property(device.get(), "ID_FS_UUID")};
}

// The superblock itself, where the device may be read.
VolumeFacts from_superblock(const std::string& device_path)
{
    struct ProbeFree {
        void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
    };
    std::unique_ptr<blkid_struct_probe, ProbeFree> probe(
        blkid_new_probe_from_filename(device_path.c_str()));
    // Zero means one clear result; nothing found, conflicting signatures and read errors all
    // return something else.
    if (!probe || blkid_do_safeprobe(probe.get()) != 0)
        return {};
    const auto value = [&](const char* name) {
        const char* text = nullptr;
        return blkid_probe_lookup_value(probe.get(), name, &text, nullptr) == 0
            ? QString::fromUtf8(text) : QString();
    };
    return VolumeFacts{value("LABEL"), value("UUID")};
}

}   // namespace

VolumeFacts volume_facts(const QString& mounted_root)
{
    std::vector<MountEntry> table;
    try {
        table = read_mount_table();
    } catch (const std::runtime_error&) {
        return {};
    }
    const auto entry = mount_holding(table, mounted_root);
    // Sources such as "tmpfs" or a network share name no device that could be probed.
    if (entry == table.end() || !entry->source.startsWith(QLatin1String("/dev/")))
        return {};
    std::error_code error;
    // Resolves links, so that /dev/mapper/name becomes something like /dev/dm-0, whose last part
    // is the kernel name from_udev() looks up.
    const std::filesystem::path device =
        std::filesystem::canonical(entry->source.toStdString(), error);
    if (error)
        return {};
    // The superblock first: udev's database may still describe what a
    // reused loop device held before, where no udev runs to update it.
    const VolumeFacts facts = from_superblock(device.string());
    // The UUID alone decides: a superblock with only a label is dropped in favour of udev's
    // answer.
    if (!facts.uuid.isEmpty())
        return facts;
    return from_udev(device.filename().string());
}
