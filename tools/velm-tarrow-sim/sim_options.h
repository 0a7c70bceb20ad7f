#pragma once

#include "platform/timing.h"

#include <QString>
#include <QStringList>

#include <chrono>

// Command line of the simulator:
//   velm-tarrow-sim [--gui] [--no-ext] [--fast] [--timeout SECONDS] SOURCE_DIR
struct SimOptions {
    bool no_ext = false;
    bool fast = false;
    bool gui = false;   // the real window instead of status lines
    std::chrono::milliseconds timeout{600 * 1000};
    QString source_dir;

    Timing timing() const;

    // Empty `error` on success.
    static SimOptions parse(const QStringList& arguments, QString& error);
    static const char* usage();
    // Whether the raw command line asks for the window (decided before the
    // application object exists).
    static bool wants_gui(int argc, char* argv[]);
};
