#pragma once

#include "platform/timing.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Command line of the simulator (see usage()). Each option is one entry of
// the table in sim_options.cpp.
struct SimOptions {
    bool no_ext = false;
    bool fast = false;
    bool gui = false;   // the real window instead of status lines
    bool headless = false;   // the program's headless station
    // The unit's own drive as a real block device (/dev/loopN), not mounted:
    // mounted and unmounted through UDisks2. Replaces SOURCE_DIR.
    QString drive_device;
    bool help = false;   // --help: print the usage and exit 0
    bool no_verify = false;   // copies not read back before they are named
    std::chrono::milliseconds timeout{600 * 1000};
    // Another USB device's ext4 drive, listed before the unit's own.
    QString other_drive;
    // The unit's own drive is listed only this long after the unit appears.
    std::optional<std::chrono::milliseconds> late_drive;
    QString source_dir;

    Timing timing() const;

    // Empty `error` on success.
    static SimOptions parse(const QStringList& arguments, QString& error);
    static const char* usage();
    // Whether the raw command line asks for the window (decided before the
    // application object exists).
    static bool wants_gui(int argc, char* argv[]);
};
