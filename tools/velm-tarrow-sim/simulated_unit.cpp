#include "simulated_unit.h"

#include "device/hid_device/commands.h"
#include "device_list/find_letters.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

SimulatedUnit::SimulatedUnit(const QString& source_dir, bool with_ext_partition,
                             const Timing& timing)
{
    if (with_ext_partition) {
        const QString root = QDir(QFileInfo(source_dir).absoluteFilePath()).path() + '/';
        partitions_->set_partitions({Partition{root, QStringLiteral("EXT4")}});
    }
    auto device = hid_->attach("/dev/hidraw-sim0", UNIT_VENDOR_ID, UNIT_PRODUCT_ID);
    device->set_on_write([this](const HidReport& report) { on_report(report); });
    env_ = CoreEnvironment{hid_, partitions_, timing, std::make_shared<WorkerThreads>()};
}

QString SimulatedUnit::report_line(const HidReport& report)
{
    QString line = QStringLiteral("report");
    for (std::uint8_t byte : report)
        line += QStringLiteral(" %1").arg(byte, 2, 16, QLatin1Char('0'));
    return line;
}

void SimulatedUnit::on_report(const HidReport& report)
{
    std::printf("%s\n", report_line(report).toUtf8().constData());
    std::fflush(stdout);
    if (report == COMMANDS::GREEN_LED_ON)
        green_sent_ = true;
}
