/*
 * Narrows the facilities' listings to ext3/ext4 partitions and to HID devices with the requested
 * IDs, asking the facility afresh on each call and keeping its order.
 */
#include "device_list/find_letters.h"

std::vector<Partition> find_ext_partitions(PartitionFacility& partitions)
{
    return only_ext(partitions.mounted_partitions());
}

// Taking the list by value lets matches be moved out of it; the moved-from elements vanish with
// the parameter when the call returns.
std::vector<Partition> only_ext(std::vector<Partition> partitions)
{
    std::vector<Partition> ext;
    for (Partition& partition : partitions) {
        // Exact, upper-case names only: the facility maps what it knows.
        if (partition.type == QLatin1String("EXT3") || partition.type == QLatin1String("EXT4"))
            ext.push_back(std::move(partition));
    }
    return ext;
}

QStringList find_letters(PartitionFacility& partitions)
{
    QStringList letters;
    for (const Partition& partition : find_ext_partitions(partitions))
        letters.append(partition.root);
    return letters;
}

std::vector<HidDeviceHandle> get_detected_devices(HidFacility& hid, std::uint16_t vendor_id,
                                                  std::uint16_t product_id)
{
    return hid.enumerate(vendor_id, product_id);
}
