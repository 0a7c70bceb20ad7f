#include "platform/fake/fake_partition_facility.h"

#include <stdexcept>

void FakePartitionFacility::set_partitions(std::vector<Partition> partitions)
{
    std::lock_guard<std::mutex> lock(mutex_);
    partitions_ = std::move(partitions);
}

void FakePartitionFacility::fail_next_listings(int count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failing_listings_ = count;
}

int FakePartitionFacility::listings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return listings_;
}

std::vector<Partition> FakePartitionFacility::mounted_partitions()
{
    std::lock_guard<std::mutex> lock(mutex_);
    ++listings_;
    if (failing_listings_ > 0) {
        --failing_listings_;
        throw std::runtime_error("partition listing failed");
    }
    return partitions_;
}
