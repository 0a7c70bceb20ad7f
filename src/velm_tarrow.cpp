#include "velm_tarrow.h"

#include "device_list/device_list.h"
#include "no_convert_dir.h"
#include "replica/replica_service.h"

#include <thread>

Velm_Tarrow::Velm_Tarrow(CoreEnvironment env) : env_(std::move(env)) {}

Velm_Tarrow::~Velm_Tarrow()
{
    // The list's worker keeps it alive; closing here makes sure nothing it
    // made outlives the facade unattended.
    if (device_list_)
        device_list_->close();
}

QString Velm_Tarrow::get_no_convert()
{
    return NoConvertDir::get_no_convert();
}

bool Velm_Tarrow::set_no_convert(const QString& new_path)
{
    return NoConvertDir::set_no_convert(new_path);
}

bool Velm_Tarrow::get_release_drive()
{
    return NoConvertDir::get_release_drive();
}

bool Velm_Tarrow::set_release_drive(bool release)
{
    return NoConvertDir::set_release_drive(release);
}

void Velm_Tarrow::start()
{
    if (device_list_)
        return;
    device_list_ = DeviceList::start(env_);
    is_working_ = true;
}

StatusList Velm_Tarrow::device_repr()
{
    device_list_state_ = device_list_ ? device_list_->get_statuses() : StatusList{};
    return device_list_state_;
}

void Velm_Tarrow::close()
{
    // Dropped before the sleep, so is_working() answers false during the whole exit wait, while
    // the caller's thread blocks here.
    is_working_ = false;
    std::this_thread::sleep_for(env_.timing.exit_wait);
    close_now();
}

void Velm_Tarrow::close_now()
{
    is_working_ = false;
    if (device_list_)
        device_list_->close();
    // The replicator's thread (and its rclone) is among the workers the
    // exit waits for: it is told to end here, with the copy's.
    if (env_.replicas)
        env_.replicas->stop();
    device_list_state_.clear();
}

bool Velm_Tarrow::is_working() const
{
    return is_working_;
}
