#include "simulated_unit.h"

#include "device/hid_device/commands.h"
#include "program/program_environment.h"
#include "real_drive.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

const QString UNIT_USB_DEVICE = QStringLiteral("/sys/devices/sim/usb1/1-1");
const QString OTHER_USB_DEVICE = QStringLiteral("/sys/devices/sim/usb1/1-2");

QString root_of(const QString& dir)
{
    // With /tmp as current directory, `src` and `src/` both give `/tmp/src/`.
    return QDir(QFileInfo(dir).absoluteFilePath()).path() + '/';
}

}   // namespace

SimulatedUnit::SimulatedUnit(const SimOptions& options) : real_drive_(!options.drive_device.isEmpty())
{
    std::vector<Partition> listed;
    if (!options.other_drive.isEmpty())
        listed.push_back(Partition{root_of(options.other_drive), "EXT4", OTHER_USB_DEVICE});
    const Partition own{root_of(options.source_dir), "EXT4", UNIT_USB_DEVICE, "/dev/sim-unit1"};
    if (!options.no_ext && !options.late_drive && options.drive_device.isEmpty())
        listed.push_back(own);
    partitions_->set_partitions(listed);
    if (options.late_drive)
        partitions_->add_later(own, FakePartitionFacility::Clock::now() + *options.late_drive);

    auto device = hid_->attach_on("/dev/hidraw-sim0", UNIT_USB_DEVICE.toStdString());
    device->set_on_write([this](const HidReport& report) { on_report(report); });
    std::shared_ptr<PartitionFacility> drives = partitions_;
    if (real_drive_)
        drives = real_drive_partitions(options.drive_device, UNIT_USB_DEVICE);
    env_ = compose_environment(hid_, drives, options.timing(), !options.no_verify);
}

QString SimulatedUnit::report_line(const HidReport& report)
{
    QString line = QStringLiteral("report");
    // Two hex digits, zero-padded: 10 prints as ` 0a`.
    for (std::uint8_t byte : report)
        line += QStringLiteral(" %1").arg(byte, 2, 16, QLatin1Char('0'));
    return line;
}

void SimulatedUnit::on_report(const HidReport& report)
{
    std::printf("%s\n", report_line(report).toUtf8().constData());
    std::fflush(stdout);
    // The whole report must match; later reports never clear the flag.
    if (report == COMMANDS::GREEN_LED_ON)
        green_sent_ = true;
}
