#include "device_list/device_list.h"

#include "device/device.h"
#include "device/hid_device/hid_device_interface.h"
#include "device_list/find_letters.h"
#include "platform/diagnostics.h"

const QString WRONG_FORMAT_STRING = QStringLiteral("Съемный носитель неисправен!");

using namespace unit_pairing;

namespace {

void print_error(const std::exception& error)
{
    diagnostics::print_line(QString::fromLocal8Bit(error.what()));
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
      verify_copies_(env.verify_copies), workers_(*env.workers)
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
    serve(unit, pair(usb_device_of(unit), find_ext_partitions(*partitions_)));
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
        served_.reset();
        return;
    }
    const std::optional<Partition> drive = late_drive(*served_, drives);
    const HidDeviceHandle unit = find_unit(*served_, units);
    if (!drive || !unit)
        return;
    {
        std::lock_guard<std::mutex> lock(table_mutex_);
        close_table(device_list_);
    }
    served_.reset();
    serve(unit, Pairing{Rule::Topology, drive});
}

bool DeviceList::device_removed(const std::vector<HidDeviceHandle>& units,
                                const std::vector<Partition>& drives) const
{
    return is_removed(*served_, units, drives);
}

void DeviceList::serve(const HidDeviceHandle& handle, const Pairing& pairing)
{
    Entry entry = make_entry(handle, pairing.drive);
    served_ = PairedUnit{usb_device_of(handle), pairing.rule, pairing.drive.has_value()};
    enter(std::move(entry));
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
                                                   verify_copies_);
            return Entry{drive->root, std::move(device)};
        }
        link->start_blinking();
        return Entry{WRONG_FORMAT_STRING, BlinkingLink{link}};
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
            rows.append(StatusRow{entry.key, state.percent, state.filename, state});
        } else {
            rows.append(StatusRow{entry.key, 0, QString(), CopyState{}});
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
