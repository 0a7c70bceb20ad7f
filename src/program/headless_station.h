#pragma once

#include "program/core_environment.h"
#include "velm_tarrow.h"

#include <QObject>
#include <QString>
#include <QTimer>

class SingleInstance;

// The offload station without a display: the copy core and its detection
// loop, asked for the status at every tick as the window would, the status
// rows and the state changes written as lines on standard output (the
// journal, under systemd). A line is written when it differs from the last.
class HeadlessStation : public QObject {
    Q_OBJECT
public:
    explicit HeadlessStation(CoreEnvironment env, QObject* parent = nullptr);

    // Starts ticking; the application's event loop runs the station.
    void start();
    // The exit: the copy stops at once (the file in hand is not kept), the core is closed
    // and the event loop ends. Once only.
    void quit();

    // The line for one status row.
    static QString row_line(const StatusRow& row);

private:
    void tick();
    void say(const QString& line);

    CoreEnvironment env_;
    Velm_Tarrow facade_;
    QTimer timer_;
    QString last_line_;
    bool copying_ = false;
    bool quitting_ = false;
};

// Runs the station in the existing QCoreApplication, with the single-instance
// rule and the termination signals, until it is asked to end; waits for the
// worker threads. The process's exit status.
int run_headless_station(const CoreEnvironment& env);
