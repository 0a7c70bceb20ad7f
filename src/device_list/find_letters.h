#pragma once

#include "platform/hid_facility.h"
#include "platform/partition_facility.h"

#include <QStringList>

#include <cstdint>
#include <vector>

constexpr std::uint16_t UNIT_VENDOR_ID = 0x03EB;
constexpr std::uint16_t UNIT_PRODUCT_ID = 0x2013;

// The mounted ext3/ext4 partitions, in listing order.
std::vector<Partition> find_ext_partitions(PartitionFacility& partitions);

// The ext3/ext4 partitions among `partitions`, in their order.
std::vector<Partition> only_ext(std::vector<Partition> partitions);

// Drive roots of the mounted ext3/ext4 partitions, in listing order.
QStringList find_letters(PartitionFacility& partitions);

// Attached HID devices with the unit's IDs, in the facility's order.
std::vector<HidDeviceHandle> get_detected_devices(HidFacility& hid,
                                                  std::uint16_t vendor_id = UNIT_VENDOR_ID,
                                                  std::uint16_t product_id = UNIT_PRODUCT_ID);
