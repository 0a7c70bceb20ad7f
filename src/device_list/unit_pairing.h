#pragma once

#include "platform/hid_facility.h"
#include "platform/partition_facility.h"

#include <QString>

#include <optional>
#include <vector>

// Which ext3/ext4 partition is the unit's own, by where both sit on the
// USB bus, and when what a table entry was made of is gone.
//
// A drive belongs to the unit when the unit's USB device is the drive's USB
// device or one of its ancestors (a composite unit), or when both sit under
// one USB device that is not a root hub (a unit built as a hub). When the
// unit's place is unknown, or only partitions of unknown place could be its
// own, the first ext partition listed is taken (the listing rule). The
// Windows facilities tell no place, so there the listing rule always holds.
namespace unit_pairing {

// How closely the drive belongs to the unit: the number of path components
// the two USB device paths share, or 0 when the drive is not the unit's own
// (also when either path is unknown).
int closeness(const QString& unit_usb_device, const QString& drive_usb_device);

enum class Rule {
    Topology,   // the unit's place is known: only its own drive counts
    Listing,    // the first ext partition listed, whichever unit it belongs to
};

struct Pairing {
    Rule rule = Rule::Listing;
    std::optional<Partition> drive;   // none: the unit has no usable drive
};

// Pairs the unit with one of `ext_partitions` (in listing order): its
// closest own drive; else, under the listing rule, the first one that is
// the unit's own for all we know.
Pairing pair(const QString& unit_usb_device, const std::vector<Partition>& ext_partitions);

// The USB device of a listed HID device, empty when unknown.
QString usb_device_of(const HidDeviceHandle& handle);

// What a table entry was made of.
struct PairedUnit {
    QString usb_device;       // the unit's place on the bus; empty when unknown
    Rule rule = Rule::Listing;
    bool has_drive = false;   // false: it blinks
};

// The listed unit that is `unit` (the same USB device; topology rule only).
HidDeviceHandle find_unit(const PairedUnit& unit, const std::vector<HidDeviceHandle>& units);

// True when the entry's unit is gone: under the topology rule the unit and
// its own drive are both unlisted; under the listing rule no unit and no
// ext partition is listed at all.
bool is_removed(const PairedUnit& unit, const std::vector<HidDeviceHandle>& units,
                const std::vector<Partition>& ext_partitions);

// The unit's own drive when it appeared after the unit was found blinking
// (topology rule only).
std::optional<Partition> late_drive(const PairedUnit& unit,
                                    const std::vector<Partition>& ext_partitions);

}   // namespace unit_pairing
