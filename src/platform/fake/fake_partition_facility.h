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

    // A partition nobody has mounted; mount_read_only lists it as mounted
    // at `mount_root`.
    void add_unmounted(Partition partition, QString mount_root);
    // Mounting (or unmounting) fails with `reason` from now on; empty: works.
    void refuse_mounts(QString reason, MountError::Reason kind = MountError::Reason::Failed);
    void refuse_unmounts(QString reason);
    // What was mounted and unmounted, by device, in order.
    std::vector<QString> mounted_devices() const;
    std::vector<QString> unmounted_devices() const;
    int mount_attempts() const;

    std::vector<Partition> mounted_partitions() override;
    std::vector<Partition> unmounted_partitions() override;
    Partition mount_read_only(const Partition& partition) override;
    void unmount(const Partition& partition) override;

private:
    struct Later {
        Partition partition;
        Clock::time_point from;
    };

    mutable std::mutex mutex_;
    std::vector<Partition> partitions_;
    std::vector<Later> later_;
    struct Unmounted {
        Partition partition;
        QString mount_root;
    };
    std::vector<Unmounted> unmounted_;
    QString mount_refusal_;
    MountError::Reason mount_refusal_kind_ = MountError::Reason::Failed;
    QString unmount_refusal_;
    std::vector<QString> mounted_devices_;
    std::vector<QString> unmounted_devices_;
    int mount_attempts_ = 0;
    int failing_listings_ = 0;
    int listings_ = 0;
};
