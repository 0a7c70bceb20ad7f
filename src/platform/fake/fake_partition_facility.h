#pragma once

#include "platform/partition_facility.h"

#include <mutex>

// A partition facility whose listing the test sets. Thread-safe.
class FakePartitionFacility : public PartitionFacility {
public:
    void set_partitions(std::vector<Partition> partitions);
    void fail_next_listings(int count);
    int listings() const;

    std::vector<Partition> mounted_partitions() override;

private:
    mutable std::mutex mutex_;
    std::vector<Partition> partitions_;
    int failing_listings_ = 0;
    int listings_ = 0;
};
