#pragma once

#include "platform/timing.h"

#include <QString>
#include <QStringList>

#include <chrono>

// Command line of the simulator:
//   velm-tarrow-sim [--no-ext] [--fast] [--timeout SECONDS] SOURCE_DIR
struct SimOptions {
    bool no_ext = false;
    bool fast = false;
    std::chrono::milliseconds timeout{600 * 1000};
    QString source_dir;

    Timing timing() const;

    // Empty `error` on success.
    static SimOptions parse(const QStringList& arguments, QString& error);
    static const char* usage();
};
