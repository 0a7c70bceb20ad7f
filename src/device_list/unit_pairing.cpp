/*
 * Decides which ext partition belongs to a unit by comparing USB device paths, and later whether
 * that pairing still stands. closeness() scores two paths, pair() keeps the best score and records
 * which rule chose the drive, and the later checks branch on that rule. No state is kept here: the
 * caller holds the PairedUnit and passes in fresh listings.
 */
#include "device_list/unit_pairing.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace unit_pairing {

namespace {

QStringList components(const QString& path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Kernel names of USB devices behind a root hub: bus-port[.port...], such
// as 1-1 or 3-2.4. Root hubs are usbN, interfaces carry a colon.
bool is_non_root_usb_device(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d+-\\d+(\\.\\d+)*$"));
    return pattern.match(name).hasMatch();
}

}   // namespace

int closeness(const QString& unit_usb_device, const QString& drive_usb_device)
{
    const QStringList unit = components(unit_usb_device);
    const QStringList drive = components(drive_usb_device);
    if (unit.isEmpty() || drive.isEmpty())
        return 0;
    int shared = 0;
    while (shared < unit.size() && shared < drive.size() && unit[shared] == drive[shared])
        ++shared;
    // A unit at usb1/1-1 and a drive at usb1/1-1/1-1.2 share 2 components, the unit's whole path,
    // so the result is 2.
    if (shared == unit.size())
        return shared;   // the unit's USB device is the drive's or above it
    // Siblings must share a device below the root hub: usb1/1-1/1-1.1 and usb1/1-1/1-1.2 give 2,
    // while usb1/1-1 and usb1/1-2 share only usb1 and give 0.
    for (int i = 0; i < shared; ++i)
        if (is_non_root_usb_device(unit[i]))
            return shared;
    return 0;
}

Pairing pair(const QString& unit_usb_device, const std::vector<Partition>& ext_partitions)
{
    if (unit_usb_device.isEmpty()) {
        if (ext_partitions.empty())
            return Pairing{Rule::Listing, std::nullopt};
        return Pairing{Rule::Listing, ext_partitions.front()};
    }
    const Partition* best = nullptr;
    int best_closeness = 0;
    for (const Partition& partition : ext_partitions) {
        const int c = closeness(unit_usb_device, partition.usb_device);
        // Strictly greater, so a score of 0 is never chosen and the earlier listed partition wins
        // a tie.
        if (c > best_closeness) {
            best = &partition;
            best_closeness = c;
        }
    }
    if (best)
        return Pairing{Rule::Topology, *best};
    // Another drive's place is known and is not the unit's; one of unknown
    // place may still be the unit's own.
    const auto unknown = std::find_if(ext_partitions.begin(), ext_partitions.end(),
                                      [](const Partition& p) { return p.usb_device.isEmpty(); });
    if (unknown != ext_partitions.end())
        return Pairing{Rule::Listing, *unknown};
    // Topology without a drive tells the caller that the unit's place is known, which lets it
    // mount the unit's own drive or take it up later.
    return Pairing{Rule::Topology, std::nullopt};
}

QString usb_device_of(const HidDeviceHandle& handle)
{
    return handle ? QString::fromStdString(handle->usb_device()) : QString();
}

HidDeviceHandle find_unit(const PairedUnit& unit, const std::vector<HidDeviceHandle>& units)
{
    if (unit.rule != Rule::Topology || unit.usb_device.isEmpty())
        return nullptr;
    for (const HidDeviceHandle& handle : units)
        if (usb_device_of(handle) == unit.usb_device)
            return handle;
    return nullptr;
}

bool is_removed(const PairedUnit& unit, const std::vector<HidDeviceHandle>& units,
                const std::vector<Partition>& ext_partitions)
{
    // With a place unknown, closeness cannot tell whose drive is left, so both listings must be
    // empty; any ext partition still mounted keeps the entry.
    if (unit.rule == Rule::Listing)
        return units.empty() && ext_partitions.empty();
    const bool drive_listed =
        std::any_of(ext_partitions.begin(), ext_partitions.end(), [&](const Partition& p) {
            return closeness(unit.usb_device, p.usb_device) > 0;
        });
    // Both must be gone: unmounting the drive while the unit stays attached is not a removal.
    return !find_unit(unit, units) && !drive_listed;
}

std::optional<Partition> late_drive(const PairedUnit& unit,
                                    const std::vector<Partition>& ext_partitions)
{
    if (unit.rule != Rule::Topology || unit.has_drive)
        return std::nullopt;
    const Pairing pairing = pair(unit.usb_device, ext_partitions);
    // A partition of unknown place comes back under the Listing rule; that guess must not replace
    // a blinking entry.
    if (pairing.rule != Rule::Topology)
        return std::nullopt;
    return pairing.drive;
}

}   // namespace unit_pairing
