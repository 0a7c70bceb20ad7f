#pragma once

#include "platform/partition_facility.h"

#include <memory>

// A real partition facility whose listing places one block device (a loop
// device standing in for a unit's drive) on the USB bus at the simulated
// unit's place, so that the unit pairs with it as with its own drive (with
// each of its partitions, for a partitioned one).
class UnitDriveFacility : public PartitionFacility {
public:
    UnitDriveFacility(std::shared_ptr<PartitionFacility> real, QString device, QString usb_device);

    std::vector<Partition> mounted_partitions() override;
    std::vector<Partition> unmounted_partitions() override;
    Partition mount_read_only(const Partition& partition) override;
    void unmount(const Partition& partition) override;

private:
    std::vector<Partition> placed(std::vector<Partition> partitions) const;
    bool is_placed(const QString& device) const;

    std::shared_ptr<PartitionFacility> real_;
    QString device_;
    QString usb_device_;
};
