#pragma once

#include "device_list/status_row.h"
#include "platform/core_environment.h"

#include <QString>

#include "platform/stop_signal.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class Device;
class HID_DeviceInterface;

// The fault key: the table key of a unit whose drive has no ext partition.
extern const QString WRONG_FORMAT_STRING;

// Watches for the unit on the detection thread and keeps the device table
// (at most one entry: a Device under its drive root, or a blinking link
// under the fault key).
class DeviceList {
public:
    // Starts the detection thread; the thread keeps the object alive.
    static std::shared_ptr<DeviceList> start(const CoreEnvironment& env);
    ~DeviceList();

    StatusList get_statuses();
    // Stops watching and closes every entry. Does not wait for the thread.
    void close();

private:
    // One table entry: a served Device, or a bare blinking link under the
    // fault key.
    struct Entry {
        std::shared_ptr<Device> device;
        std::shared_ptr<HID_DeviceInterface> link;
        void close() const;
    };
    using Table = std::vector<std::pair<QString, Entry>>;

    // Marks the link of the entry being built, for the time of its building.
    class BuildingLink {
    public:
        BuildingLink(DeviceList& list, std::shared_ptr<HID_DeviceInterface> link);
        ~BuildingLink();

    private:
        DeviceList& list_;
    };

    explicit DeviceList(const CoreEnvironment& env);

    void update_list();
    void run_pass();
    void serve_new_unit(WorkerThreads& workers);
    Entry make_entry(const HidDeviceHandle& handle, const QStringList& letters,
                     WorkerThreads& workers);
    void enter(QString key, Entry entry);
    bool device_removed();
    void close_entries();
    static void close_table(Table& table);

    std::shared_ptr<HidFacility> hid_;
    std::shared_ptr<PartitionFacility> partitions_;
    Timing timing_;
    // Weak: the detection thread runs under this bookkeeping and must not
    // be the one that destroys it.
    std::weak_ptr<WorkerThreads> workers_;

    std::atomic<bool> is_open_{true};
    StopSignal stop_;
    bool searching_ = true;   // detection thread only

    std::mutex table_mutex_;   // taken before any link's lock
    Table device_list_;
    std::shared_ptr<HID_DeviceInterface> building_;   // guarded by table_mutex_
};
