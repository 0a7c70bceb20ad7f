#include "platform/fake/fake_partition_facility.h"

#include <stdexcept>

void FakePartitionFacility::set_partitions(std::vector<Partition> partitions)
{
    std::lock_guard<std::mutex> lock(mutex_);
    partitions_ = std::move(partitions);
    later_.clear();
}

void FakePartitionFacility::add_later(Partition partition, Clock::time_point from)
{
    std::lock_guard<std::mutex> lock(mutex_);
    later_.push_back(Later{std::move(partition), from});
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
    std::vector<Partition> listed = partitions_;
    const Clock::time_point now = Clock::now();
    for (const Later& later : later_)
        if (now >= later.from)
            listed.push_back(later.partition);
    return listed;
}
