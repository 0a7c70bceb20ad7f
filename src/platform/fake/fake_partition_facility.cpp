/*
 * Keeps partitions in memory and moves them between a mounted and an unmounted list. Mounting
 * takes an entry out of `unmounted_` and appends it to `partitions_`; unmounting does the reverse,
 * so either can be repeated. Preset failures are tested before a list is read or changed, so a
 * refused call moves nothing. Each method holds `mutex_` throughout and calls no other method that
 * locks it, since the mutex is not recursive.
 */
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
    // Replaces the count left over rather than adding to it: after 2, the next two listings throw
    // and the third succeeds; 0 cancels.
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
    // Counted before the failure test, so listings that throw count too.
    ++listings_;
    if (failing_listings_ > 0) {
        --failing_listings_;
        throw std::runtime_error("partition listing failed");
    }
    std::vector<Partition> listed = partitions_;
    // One reading of the clock serves the whole listing, so entries due at the same moment appear
    // together.
    const Clock::time_point now = Clock::now();
    for (const Later& later : later_)
        if (now >= later.from)
            listed.push_back(later.partition);
    return listed;
}

void FakePartitionFacility::add_unmounted(Partition partition, QString mount_root)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An unmounted partition is listed without a root; the place it will get is kept beside it in
    // `mount_root`.
    partition.root.clear();
    unmounted_.push_back(Unmounted{std::move(partition), std::move(mount_root)});
}

void FakePartitionFacility::refuse_mounts(QString reason, MountError::Reason kind)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mount_refusal_ = std::move(reason);
    mount_refusal_kind_ = kind;
}

void FakePartitionFacility::refuse_unmounts(QString reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    unmount_refusal_ = std::move(reason);
}

std::vector<QString> FakePartitionFacility::mounted_devices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mounted_devices_;
}

std::vector<QString> FakePartitionFacility::unmounted_devices() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return unmounted_devices_;
}

std::vector<Partition> FakePartitionFacility::unmounted_partitions()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Partition> listed;
    for (const Unmounted& u : unmounted_)
        listed.push_back(u.partition);
    return listed;
}

int FakePartitionFacility::mount_attempts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mount_attempts_;
}

Partition FakePartitionFacility::mount_read_only(const Partition& partition)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Refused mounts and unknown devices count as attempts as well.
    ++mount_attempts_;
    if (!mount_refusal_.isEmpty())
        throw MountError(mount_refusal_.toStdString(), mount_refusal_kind_);
    for (auto u = unmounted_.begin(); u != unmounted_.end(); ++u) {
        // The device alone identifies the entry; with duplicates the first one added is mounted.
        if (u->partition.device != partition.device)
            continue;
        Partition mounted = u->partition;
        mounted.root = u->mount_root;
        // Erasing invalidates `u`, hence the copy taken before and the return without another loop
        // step.
        unmounted_.erase(u);
        partitions_.push_back(mounted);
        mounted_devices_.push_back(mounted.device);
        return mounted;
    }
    throw MountError("no such partition: " + partition.device.toStdString());
}

void FakePartitionFacility::unmount(const Partition& partition)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unmount_refusal_.isEmpty())
        throw MountError(unmount_refusal_.toStdString());
    for (auto p = partitions_.begin(); p != partitions_.end(); ++p) {
        // Matched by root, not by device as in mounting.
        if (p->root != partition.root)
            continue;
        Partition gone = *p;
        partitions_.erase(p);
        gone.root.clear();
        // The old root becomes the next mount root: a partition unmounted from /mnt/a comes back
        // at /mnt/a.
        unmounted_.push_back(Unmounted{gone, partition.root});
        unmounted_devices_.push_back(partition.device);
        return;
    }
    throw MountError("not mounted: " + partition.root.toStdString());
}
