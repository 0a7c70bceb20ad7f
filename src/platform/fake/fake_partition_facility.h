#pragma once

#include "platform/partition_facility.h"

#include <chrono>
#include <mutex>

// A partition facility whose listing the test sets. Thread-safe.
class FakePartitionFacility : public PartitionFacility {
public:
    using Clock = std::chrono::steady_clock;

    // Replaces the whole listing, including partitions still to come.
    void set_partitions(std::vector<Partition> partitions);
    // Lists `partition` after the others from `from` on (a drive mounted
    // late), without a thread of its own.
    void add_later(Partition partition, Clock::time_point from);
    void fail_next_listings(int count);
    int listings() const;

    std::vector<Partition> mounted_partitions() override;

private:
    struct Later {
        Partition partition;
        Clock::time_point from;
    };

    mutable std::mutex mutex_;
    std::vector<Partition> partitions_;
    std::vector<Later> later_;
    int failing_listings_ = 0;
    int listings_ = 0;
};
