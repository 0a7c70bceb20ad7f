#pragma once

#include <QString>
#include <QStringList>

// The program's options; any other argument is an error.
//   velm-tarrow                          the window and the tray
//   velm-tarrow --headless               the same work without a display
//   velm-tarrow --quit                   ends the program running on this display
//   velm-tarrow --set-no-convert PATH    stores the NoConvert folder and exits
//   velm-tarrow --no-verify              copies not read back before named
//   velm-tarrow --version | --help
struct ProgramOptions {
    enum class Action { Run, Quit, SetNoConvert, AddReplica, RemoveReplica, GreenAfterLocal, Help, Version };

    Action action = Action::Run;
    QString path;    // of --set-no-convert; the replica of --add-replica, --remove-replica;
                     // "on" or "off" for --green-after-local
    bool verify = true;   // false with --no-verify
    bool headless = false;
    QString error;   // not empty when the command line is wrong

    static ProgramOptions parse(const QStringList& arguments);   // without the program name
    static QString usage();
    static QString version();   // "velm-tarrow 1.2.0"
};
