#include "device_list/device_list.h"

#include "device/device.h"
#include "device/downloader.h"
#include "device/hid_device/hid_device_interface.h"
#include "device_list/find_letters.h"
#include "no_convert_dir.h"
#include "platform/diagnostics.h"

using namespace unit_pairing;

namespace {

void print_error(const std::exception& error)
{
    diagnostics::print_line(QString::fromLocal8Bit(error.what()));
}

DriveFault::Cause cause_of(MountError::Reason reason)
{
    switch (reason) {
    case MountError::Reason::NotAuthorised:
        return DriveFault::Cause::MountNotAuthorised;
    case MountError::Reason::Busy:
        return DriveFault::Cause::MountBusy;
    case MountError::Reason::ServiceMissing:
        return DriveFault::Cause::MountServiceMissing;
    case MountError::Reason::Failed:
        break;
    }
    return DriveFault::Cause::MountFailed;
}

}   // namespace

std::shared_ptr<DeviceList> DeviceList::start(const CoreEnvironment& env)
{
    std::shared_ptr<DeviceList> list(new DeviceList(env));
    env.workers->start<DeviceList>(list, [](DeviceList& self) { self.update_list(); });
    return list;
}

DeviceList::DeviceList(const CoreEnvironment& env)
    : hid_(env.hid), partitions_(env.partitions), timing_(env.timing),
      verify_copies_(env.verify_copies), replicas_(env.replicas), workers_(*env.workers)
{
}

DeviceList::~DeviceList()
{
    close_entries();
}

void DeviceList::update_list()
{
    while (is_open_) {
        try {
            run_pass();
        } catch (const std::exception& error) {
            // One failed pass never ends the watch; the next pass retries.
            print_error(error);
        } catch (...) {
            diagnostics::print_line(QStringLiteral("unknown error in the detection loop"));
        }
        stop_.wait_for(timing_.poll);
    }
    let_go_at_exit();
}

// At quitting, a drive the program mounted is not left mounted: once its
// stopped copy has let go of it (the copy ends within moments of a stop),
// it is unmounted on the way out.
void DeviceList::let_go_at_exit()
{
    if (!held_ || !held_->mounted_here || held_->released)
        return;
    if (const std::shared_ptr<Downloader> copy = held_->copy.lock())
        if (!copy->wait_until_ended(timing_.copy_stop))
            diagnostics::print_line(QStringLiteral("The copy of %1 has not stopped yet; unmounting it all the same")
                                        .arg(held_->drive.device));
    held_->released = true;
    try {
        unmount_held(QStringLiteral("at quitting"));
    } catch (const std::exception& error) {
        print_error(error);
    }
}

void DeviceList::run_pass()
{
    if (served_)
        watch_served_unit();
    else
        serve_new_unit();
}

// Only the first unit listed is served; others wait until it is removed.
void DeviceList::serve_new_unit()
{
    const std::vector<HidDeviceHandle> hid_devices = get_detected_devices(*hid_);
    if (hid_devices.empty())
        return;
    // Give the unit's drive time to be mounted.
    if (stop_.wait_for(timing_.settle))
        return;
    const HidDeviceHandle& unit = hid_devices.front();
    const QString place = usb_device_of(unit);
    Pairing pairing = pair(place, find_ext_partitions(*partitions_));
    bool mounted_here = false;
    if (!pairing.drive && pairing.rule == Rule::Topology) {
        pairing.drive = mount_own_drive(place);
        mounted_here = pairing.drive.has_value();
    }
    serve(unit, pairing, mounted_here);
}

// Only a drive known to be the unit's own is mounted, never another disk;
// read-only, so that nothing on it changes, journal included.
std::optional<Partition> DeviceList::mount_own_drive(const QString& unit_usb_device)
{
    const Pairing own = pair(unit_usb_device, only_ext(partitions_->unmounted_partitions()));
    if (!own.drive || own.rule != Rule::Topology)
        return std::nullopt;
    if (!may_try_mount(own.drive->device))
        return std::nullopt;
    try {
        const Partition mounted = partitions_->mount_read_only(*own.drive);
        mount_attempts_.erase(own.drive->device);
        diagnostics::print_line(QStringLiteral("Mounted %1 read-only at %2%3")
                                    .arg(mounted.device, mounted.root,
                                         mounted.view == DriveView::journal_replayed
                                             ? QStringLiteral(", its journal replayed")
                                             : QString()));
        return mounted;
    } catch (const MountError& error) {
        const QString reason = QString::fromLocal8Bit(error.what());
        mount_failed(own.drive->device);
        diagnostics::print_line(QStringLiteral("Cannot mount %1: %2 (tried %3 time(s), trying again)")
                                    .arg(own.drive->device, reason)
                                    .arg(mount_attempts_[own.drive->device].failures));
        set_mount_refusal(error);
        return std::nullopt;
    }
}

bool DeviceList::may_try_mount(const QString& device) const
{
    const auto attempts = mount_attempts_.find(device);
    return attempts == mount_attempts_.end()
        || std::chrono::steady_clock::now() >= attempts->second.next_try;
}

// A service a moment behind (UDisks2 not yet knowing the device, a bus
// restarting) answers at a later try; a lasting refusal is asked less and
// less often.
void DeviceList::mount_failed(const QString& device)
{
    MountAttempts& attempts = mount_attempts_[device];
    const int doublings = std::min(attempts.failures, 16);
    attempts.failures += 1;
    const auto pause = std::min<Timing::Duration>(timing_.mount_retry * (1LL << doublings),
                                                  timing_.mount_retry_most);
    attempts.next_try = std::chrono::steady_clock::now() + pause;
}

// Once the copy is complete (green), the drive is let go once: unmounted
// when the program mounted it or the release option is on. The entry stays;
// a drive unmounted here is not a removal.
void DeviceList::release_when_complete()
{
    if (!held_ || held_->released || !copy_is_complete())
        return;
    held_->released = true;
    // A drive paired by the listing rule may be another disk: left alone.
    if (!held_->mounted_here && !(held_->own && NoConvertDir::get_release_drive()))
        return;
    unmount_held(QStringLiteral("after its copy"));
}

void DeviceList::unmount_held(const QString& when)
{
    const Partition& drive = held_->drive;
    try {
        partitions_->unmount(drive);
        diagnostics::print_line(QStringLiteral("Unmounted %1 from %2 %3").arg(drive.device, drive.root, when));
        set_drive_notice(DriveNotice{DriveNotice::Code::Unmounted});
    } catch (const MountError& error) {
        const QString reason = QString::fromLocal8Bit(error.what());
        diagnostics::print_line(QStringLiteral("Cannot unmount %1 %2: %3").arg(drive.device, when, reason));
        set_drive_notice(DriveNotice{DriveNotice::Code::UnmountFailed, DriveFault::Cause::None, reason});
    }
}

bool DeviceList::copy_is_complete()
{
    std::lock_guard<std::mutex> lock(table_mutex_);
    for (const Entry& entry : device_list_)
        if (const auto* device = std::get_if<std::unique_ptr<Device>>(&entry.served))
            return (*device)->is_download_ended();
    return false;
}

void DeviceList::set_drive_notice(const DriveNotice& notice)
{
    std::lock_guard<std::mutex> lock(table_mutex_);
    drive_notice_ = notice;
}

// The unit blinks for this reason rather than for a drive without ext.
void DeviceList::set_mount_refusal(const MountError& error)
{
    const DriveFault::Cause cause = cause_of(error.reason());
    const QString detail = QString::fromLocal8Bit(error.what());
    std::lock_guard<std::mutex> lock(table_mutex_);
    mount_refusal_ = DriveFault{cause, {}, detail};
    drive_notice_ = DriveNotice{DriveNotice::Code::MountRefused, cause, detail};
}

// The file system types on the unit's own drive (on any listed drive when
// its place is unknown), to say what was found instead of ext.
QStringList DeviceList::found_on_drive(const QString& unit_usb_device)
{
    std::vector<Partition> listed;
    try {
        listed = partitions_->mounted_partitions();
        for (Partition& partition : partitions_->unmounted_partitions())
            listed.push_back(std::move(partition));
    } catch (const std::exception& error) {
        print_error(error);
    }
    QStringList found;
    for (const Partition& partition : listed) {
        const bool own = unit_usb_device.isEmpty() || partition.usb_device.isEmpty()
            || closeness(unit_usb_device, partition.usb_device) > 0;
        if (own && !partition.type.isEmpty() && !found.contains(partition.type))
            found << partition.type;
    }
    return found;
}

// Closes the entry once what it was made of is gone; a blinking unit whose
// own drive has turned up since is served afresh.
void DeviceList::watch_served_unit()
{
    const std::vector<Partition> drives = find_ext_partitions(*partitions_);
    const std::vector<HidDeviceHandle> units = get_detected_devices(*hid_);
    if (device_removed(units, drives)) {
        std::lock_guard<std::mutex> lock(table_mutex_);
        close_table(device_list_);
        drive_notice_ = {};
        mount_refusal_ = {};
        served_.reset();
        held_.reset();
        mount_attempts_.clear();
        return;
    }
    release_when_complete();
    const HidDeviceHandle unit = find_unit(*served_, units);
    if (!unit)
        return;
    std::optional<Partition> drive = late_drive(*served_, drives);
    bool mounted_here = false;
    if (!drive && !served_->has_drive && served_->rule == Rule::Topology) {
        // Its own drive turned up late and nobody mounted it.
        drive = mount_own_drive(served_->usb_device);
        mounted_here = drive.has_value();
    }
    if (!drive)
        return;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        close_table(device_list_);
        drive_notice_ = {};
        mount_refusal_ = {};
    }
    served_.reset();
    serve(unit, Pairing{Rule::Topology, drive}, mounted_here);
}

bool DeviceList::device_removed(const std::vector<HidDeviceHandle>& units,
                                const std::vector<Partition>& drives) const
{
    return is_removed(*served_, units, drives);
}

void DeviceList::serve(const HidDeviceHandle& handle, const Pairing& pairing, bool mounted_here)
{
    if (pairing.drive)
        diagnostics::print_line(QStringLiteral("Serving the drive %1 (%2) at %3 for the unit at %4")
                                    .arg(pairing.drive->device.isEmpty() ? QStringLiteral("?")
                                                                         : pairing.drive->device,
                                         pairing.drive->type, pairing.drive->root,
                                         usb_device_of(handle).isEmpty() ? QStringLiteral("?")
                                                                         : usb_device_of(handle)));
    Entry entry = make_entry(handle, pairing.drive);
    served_ = PairedUnit{usb_device_of(handle), pairing.rule, pairing.drive.has_value()};
    held_.reset();
    if (pairing.drive) {
        held_ = HeldDrive{*pairing.drive, mounted_here, pairing.rule == Rule::Topology, false, {}};
        if (const auto* device = std::get_if<std::unique_ptr<Device>>(&entry.served))
            held_->copy = (*device)->copy();
        note_drive_view(pairing.drive->view);
    }
    enter(std::move(entry));
}

void DeviceList::note_drive_view(DriveView view)
{
    if (view == DriveView::journal_replayed)
        set_drive_notice(DriveNotice{DriveNotice::Code::JournalReplayed});
    else if (view == DriveView::journal_skipped)
        set_drive_notice(DriveNotice{DriveNotice::Code::JournalSkipped});
}

// Opens the link (start-up reports) and builds the entry outside the
// table's lock; close() cancels a Device's red wait through stop_.
DeviceList::Entry DeviceList::make_entry(const HidDeviceHandle& handle,
                                         const std::optional<Partition>& drive)
{
    std::shared_ptr<HID_DeviceInterface> link = HID_DeviceInterface::open(handle, timing_, workers_);
    try {
        if (drive) {
            auto device = std::make_unique<Device>(link, drive->root, timing_, workers_, stop_,
                                                   verify_copies_, drive->view, replicas_);
            return Entry{drive->root, std::move(device)};
        }
        link->start_blinking();
        return Entry{QString(), BlinkingLink{link, found_on_drive(usb_device_of(handle))}};
    } catch (...) {
        // The link opened in this pass must not stay open.
        Entry{QString(), BlinkingLink{link}}.close();
        throw;
    }
}

void DeviceList::enter(Entry entry)
{
    std::lock_guard<std::mutex> lock(table_mutex_);
    if (!is_open_) {
        // Closed while the entry was built: nobody else would close it.
        entry.close();
        return;
    }
    device_list_.push_back(std::move(entry));
}

StatusList DeviceList::get_statuses()
{
    std::lock_guard<std::mutex> lock(table_mutex_);
    StatusList rows;
    for (const Entry& entry : device_list_) {
        if (const auto* device = std::get_if<std::unique_ptr<Device>>(&entry.served)) {
            const CopyState state = (*device)->get_state();
            rows.append(StatusRow{entry.key, state.percent, state.filename, state, drive_notice_});
        } else {
            DriveFault fault = mount_refusal_;
            if (fault.cause == DriveFault::Cause::None)
                fault = DriveFault{DriveFault::Cause::NoExtPartition,
                                   std::get<BlinkingLink>(entry.served).found};
            rows.append(StatusRow{entry.key, 0, QString(), CopyState{}, drive_notice_, fault});
        }
    }
    return rows;
}

void DeviceList::close()
{
    is_open_ = false;
    stop_.raise();
    close_entries();
}

void DeviceList::close_entries()
{
    std::lock_guard<std::mutex> lock(table_mutex_);
    close_table(device_list_);
}

void DeviceList::close_table(Table& table)
{
    for (const Entry& entry : table)
        entry.close();
    table.clear();
}

void DeviceList::Entry::close() const
{
    // Closing goes on past a failing close so every entry gets its turn.
    try {
        if (const auto* device = std::get_if<std::unique_ptr<Device>>(&served))
            (*device)->close();
        else
            std::get<BlinkingLink>(served).link->close();
    } catch (const std::exception& error) {
        print_error(error);
    }
}
