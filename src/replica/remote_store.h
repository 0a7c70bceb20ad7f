#pragma once

#include "replica/replica_queue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

class ReplicaError : public std::runtime_error {
public:
    explicit ReplicaError(ReplicaFault fault)
        : std::runtime_error(fault.detail.toStdString()), fault_(std::move(fault))
    {
    }
    const ReplicaFault& fault() const { return fault_; }

private:
    ReplicaFault fault_;
};

// Progress of the batch in hand.
struct StoreProgress {
    std::int64_t bytes_done = 0;
    std::int64_t bytes_total = 0;
    std::int64_t bytes_per_second = 0;
    int eta_seconds = -1;   // -1: unknown
};

// What became of one file of a batch.
struct StoreOutcome {
    std::int64_t id = 0;
    bool verified = false;   // the replica's stored bytes hash to the drive's SHA-256
    QByteArray key;          // where it is stored, relative to the replica's root
    QString reason;          // why not verified
};

// One replica: puts files there without ever replacing what is stored (a
// key that holds another content gets a name beside it) and proves each
// from the bytes the replica stores.
class RemoteStore {
public:
    using Progress = std::function<void(const StoreProgress&)>;
    virtual ~RemoteStore() = default;
    // Throws ReplicaError when the replica as a whole fails.
    virtual std::vector<StoreOutcome> replicate(const std::vector<ReplicaItem>& items,
                                                const Progress& progress) = 0;
};
