#pragma once

#include "device/hid_device/commands.h"
#include "device_list/device_list.h"
#include "no_convert_dir.h"
#include "program/core_environment.h"
#include "platform/fake/fake_hid_facility.h"
#include "platform/fake/fake_partition_facility.h"
#include "support/eventually.h"
#include "support/temporary_working_directory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

// Every report a unit with an ext drive receives from plug-in to green:
// link start-up, red before the copy, green at its end.
inline const std::vector<HidReport> SERVED_TO_GREEN = {
    COMMANDS::PREPARE_LEDS, COMMANDS::LEDS_OFF,     COMMANDS::PREPARE_LEDS, COMMANDS::RED_LED_ON,
    COMMANDS::PREPARE_LEDS, COMMANDS::LEDS_OFF,     COMMANDS::PREPARE_LEDS, COMMANDS::RED_LED_ON,
    COMMANDS::PREPARE_LEDS, COMMANDS::GREEN_LED_ON, COMMANDS::PREPARE_LEDS};

// Fake hardware, real threads and files: a working folder with conf.xml
// pointing at a NoConvert folder, and source drives made on demand.
class DetectionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        ASSERT_TRUE(NoConvertDir::set_no_convert(destination()));
        env_ = CoreEnvironment{hid_, partitions_, timing_, workers_};
    }

    void TearDown() override
    {
        if (list_)
            list_->close();
        list_.reset();
        workers_->wait_all();
    }

    QString destination() const { return work_.path() + "/NoConvert"; }

    // A source drive with `files` small files; returns its root text.
    QString make_drive(const QString& name, int files = 2)
    {
        const QString dir = work_.path() + "/drives/" + name;
        QDir().mkpath(dir);
        for (int i = 0; i < files; ++i) {
            QFile file(dir + QString("/file%1.bin").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(100 + i, char('a' + i)));
        }
        return dir + '/';
    }

    void start_list() { list_ = DeviceList::start(env_); }

    StatusList statuses() { return list_->get_statuses(); }

    // The one row is a unit without a usable drive.
    bool row_is_fault()
    {
        const StatusList rows = statuses();
        return rows.size() == 1 && rows.front().state() == UnitState::Fault;
    }

    bool row_is(const QString& key)
    {
        const StatusList rows = statuses();
        return rows.size() == 1 && rows.front().key == key;
    }

    // Waits until the detection loop has made `passes` more passes (each
    // one lists the partitions or the HID devices).
    void let_passes_run(int passes = 3)
    {
        const auto count = [&] { return hid_->enumerations() + partitions_->listings(); };
        const int target = count() + passes;
        ASSERT_TRUE(eventually([&] { return count() >= target; }));
    }

    static bool sent(const std::shared_ptr<FakeHidDevice>& device, const HidReport& report)
    {
        for (const HidReport& r : device->reports())
            if (r == report)
                return true;
        return false;
    }

    TemporaryWorkingDirectory work_;
    Timing timing_ = Timing::scaled_to(std::chrono::milliseconds(10));
    std::shared_ptr<FakeHidFacility> hid_ = std::make_shared<FakeHidFacility>();
    std::shared_ptr<FakePartitionFacility> partitions_ = std::make_shared<FakePartitionFacility>();
    std::shared_ptr<WorkerThreads> workers_ = std::make_shared<WorkerThreads>();
    CoreEnvironment env_;
    std::shared_ptr<DeviceList> list_;
};
