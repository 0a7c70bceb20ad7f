#pragma once

#include "device_list/status_row.h"
#include "device_list/unit_pairing.h"
#include "program/core_environment.h"
#include "platform/stop_signal.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <variant>
#include <vector>

class Device;
class Downloader;
class HID_DeviceInterface;

// Watches for the unit on the detection thread and keeps the device table
// (at most one entry: a Device under its drive root, or a blinking link
// under the fault key). The unit is paired with its own drive by where both
// sit on the USB bus when that is known (see unit_pairing). The unit's own
// drive, when nobody has mounted it, is mounted read-only through the
// partition facility; once its copy is complete it is unmounted (always
// when the program mounted it, else when the release option is on and the
// drive is known to be the unit's own) while the entry stays served until
// the unit is removed.
class DeviceList {
public:
    // Starts the detection thread; the thread keeps the object alive. The
    // list borrows env.workers (see WorkerThreads for the contract).
    static std::shared_ptr<DeviceList> start(const CoreEnvironment& env);
    ~DeviceList();

    StatusList get_statuses();
    // Stops watching, cancels an entry being built and closes every entry.
    // Does not wait for the thread.
    void close();

private:
    // A unit without a usable drive, its link blinking red, with the file
    // systems found on its drive instead (see DriveFault::found).
    struct BlinkingLink {
        std::shared_ptr<HID_DeviceInterface> link;
        QStringList found = {};
    };
    struct Entry {
        QString key;   // the drive root; empty for a blinking unit
        std::variant<std::unique_ptr<Device>, BlinkingLink> served;
        void close() const;
    };
    using Table = std::vector<Entry>;

    explicit DeviceList(const CoreEnvironment& env);

    void update_list();
    void run_pass();
    void serve_new_unit();
    void watch_served_unit();
    // Whether what the entry in service was made of is gone.
    bool device_removed(const std::vector<HidDeviceHandle>& units,
                        const std::vector<Partition>& drives) const;
    void serve(const HidDeviceHandle& handle, const unit_pairing::Pairing& pairing,
               bool mounted_here);
    std::optional<Partition> mount_own_drive(const QString& unit_usb_device);
    bool may_try_mount(const QString& device) const;
    void mount_failed(const QString& device);
    void release_when_complete();
    void unmount_held(const QString& when);
    void note_drive_view(DriveView view);
    void let_go_at_exit();
    bool copy_is_complete();
    void set_drive_notice(const DriveNotice& notice);
    void set_mount_refusal(const MountError& error);
    QStringList found_on_drive(const QString& unit_usb_device);
    Entry make_entry(const HidDeviceHandle& handle, const std::optional<Partition>& drive);
    void enter(Entry entry);
    void close_entries();
    static void close_table(Table& table);

    std::shared_ptr<HidFacility> hid_;
    std::shared_ptr<PartitionFacility> partitions_;
    const Timing timing_;
    const bool verify_copies_;
    const std::shared_ptr<ReplicaService> replicas_;
    WorkerThreads& workers_;

    std::atomic<bool> is_open_{true};
    // Raised by close(): ends the detection thread's waits and cancels the
    // entry being built.
    StopSignal stop_;
    // What the entry in service was made of; empty while searching.
    // Detection thread only.
    std::optional<unit_pairing::PairedUnit> served_;
    // The drive in service and whether it has been let go. Detection
    // thread only.
    struct HeldDrive {
        Partition drive;
        bool mounted_here = false;
        bool own = false;   // known to be the unit's own (topology rule)
        bool released = false;
        // Its copy, to see it end at quitting before unmounting.
        std::weak_ptr<Downloader> copy;
    };
    std::optional<HeldDrive> held_;
    // Mounts that failed while this unit stays (by device): tried again
    // with a growing pause, so that a service a moment behind is met and a
    // refusal is not repeated every pass.
    struct MountAttempts {
        int failures = 0;
        std::chrono::steady_clock::time_point next_try;
    };
    std::map<QString, MountAttempts> mount_attempts_;

    std::mutex table_mutex_;   // taken before any link's lock
    Table device_list_;
    DriveNotice drive_notice_;   // under table_mutex_; cleared with the table
    // Why the unit's own drive could not be mounted, while it stays; under
    // table_mutex_.
    DriveFault mount_refusal_;
};
