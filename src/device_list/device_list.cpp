#include "device_list/device_list.h"

#include "device/device.h"
#include "device/hid_device/hid_device_interface.h"
#include "device_list/find_letters.h"

#include <iostream>

const QString WRONG_FORMAT_STRING = QStringLiteral("Съемный носитель неисправен!");

namespace {

void print_line(const char* message)
{
    std::cout << message << std::endl;
}

}   // namespace

std::shared_ptr<DeviceList> DeviceList::start(const CoreEnvironment& env)
{
    std::shared_ptr<DeviceList> list(new DeviceList(env));
    env.workers->start<DeviceList>(list, [](DeviceList& self) { self.update_list(); });
    return list;
}

DeviceList::DeviceList(const CoreEnvironment& env)
    : hid_(env.hid), partitions_(env.partitions), timing_(env.timing), workers_(env.workers)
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
            print_line(error.what());
        } catch (...) {
            print_line("unknown error in the detection loop");
        }
        stop_.wait_for(timing_.poll);
    }
}

void DeviceList::run_pass()
{
    if (searching_) {
        const std::shared_ptr<WorkerThreads> workers = workers_.lock();
        if (workers)
            serve_new_unit(*workers);
    } else if (device_removed()) {
        std::lock_guard<std::mutex> lock(table_mutex_);
        close_table(device_list_);
        searching_ = true;
    }
}

void DeviceList::serve_new_unit(WorkerThreads& workers)
{
    const std::vector<HidDeviceHandle> hid_devices = get_detected_devices(*hid_);
    if (hid_devices.empty())
        return;
    // Give the unit's drive time to be mounted.
    if (stop_.wait_for(timing_.settle))
        return;
    const QStringList letters = find_letters(*partitions_);
    Entry entry = make_entry(hid_devices.front(), letters, workers);
    enter(letters.isEmpty() ? WRONG_FORMAT_STRING : letters.front(), std::move(entry));
    searching_ = false;
}

DeviceList::Entry DeviceList::make_entry(const HidDeviceHandle& handle, const QStringList& letters,
                                         WorkerThreads& workers)
{
    std::shared_ptr<HID_DeviceInterface> link = HID_DeviceInterface::open(handle, timing_, workers);
    BuildingLink building(*this, link);
    try {
        if (!letters.isEmpty())
            return Entry{std::make_shared<Device>(link, letters.front(), timing_, workers), nullptr};
        link->start_blinking();
        return Entry{nullptr, link};
    } catch (...) {
        // The link opened in this pass must not stay open.
        Entry{nullptr, link}.close();
        throw;
    }
}

// While an entry is being built (the Device's red wait), close() reaches it
// through its link: closing the link ends that wait at once.
DeviceList::BuildingLink::BuildingLink(DeviceList& list, std::shared_ptr<HID_DeviceInterface> link)
    : list_(list)
{
    std::lock_guard<std::mutex> lock(list_.table_mutex_);
    if (!list_.is_open_)
        link->close();
    list_.building_ = std::move(link);
}

DeviceList::BuildingLink::~BuildingLink()
{
    std::lock_guard<std::mutex> lock(list_.table_mutex_);
    list_.building_.reset();
}

void DeviceList::enter(QString key, Entry entry)
{
    std::lock_guard<std::mutex> lock(table_mutex_);
    if (!is_open_) {
        // Closed while the entry was built: nobody else would close it.
        entry.close();
        return;
    }
    device_list_.emplace_back(std::move(key), std::move(entry));
}

bool DeviceList::device_removed()
{
    return find_letters(*partitions_).isEmpty() && get_detected_devices(*hid_).empty();
}

StatusList DeviceList::get_statuses()
{
    std::lock_guard<std::mutex> lock(table_mutex_);
    StatusList rows;
    for (const auto& [key, entry] : device_list_) {
        if (key == WRONG_FORMAT_STRING) {
            rows.append(StatusRow{key, 0, QString(), CopyState{}});
        } else {
            const CopyState state = entry.device->get_state();
            rows.append(StatusRow{key, state.percent, state.filename, state});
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
    if (building_)
        Entry{nullptr, building_}.close();
    close_table(device_list_);
}

void DeviceList::close_table(Table& table)
{
    for (const auto& item : table)
        item.second.close();
    table.clear();
}

void DeviceList::Entry::close() const
{
    // Closing goes on past a failing close so every entry gets its turn.
    try {
        if (device)
            device->close();
        else if (link)
            link->close();
    } catch (const std::exception& error) {
        print_line(error.what());
    }
}
