#include "device_list/find_letters.h"

QStringList find_letters(PartitionFacility& partitions)
{
    QStringList letters;
    for (const Partition& partition : partitions.mounted_partitions()) {
        // Exact, upper-case names only: the facility maps what it knows.
        if (partition.type == QLatin1String("EXT3") || partition.type == QLatin1String("EXT4"))
            letters.append(partition.root);
    }
    return letters;
}

std::vector<HidDeviceHandle> get_detected_devices(HidFacility& hid, std::uint16_t vendor_id,
                                                  std::uint16_t product_id)
{
    return hid.enumerate(vendor_id, product_id);
}
