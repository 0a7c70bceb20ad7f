#pragma once

#include <QString>
#include <QStringList>

// The program's own options; every other argument is left to the toolkit.
//   velm-tarrow                          the window and the tray
//   velm-tarrow --quit                   ends the program running on this display
//   velm-tarrow --set-no-convert PATH    stores the NoConvert folder and exits
//   velm-tarrow --no-verify              the same, copies not read back before named
//   velm-tarrow --help
struct ProgramOptions {
    enum class Action { Run, Quit, SetNoConvert, Help };

    Action action = Action::Run;
    QString path;    // of --set-no-convert
    bool verify = true;   // false with --no-verify
    QString error;   // not empty when the command line is wrong

    static ProgramOptions parse(const QStringList& arguments);   // without the program name
    static QString usage();
};
