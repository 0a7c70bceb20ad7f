#pragma once

#include "device/copy_state.h"

#include <QList>
#include <QString>

// One row of the status list: a drive root (or the fault key), the percent
// and the current file name, with the copy's full state for the window.
struct StatusRow {
    QString key;
    int percent = 0;
    QString filename;
    CopyState copy;
    // What became of the drive itself, for the user: mounted by the program
    // or not, unmounted after the copy or not (empty: nothing to say).
    QString drive_notice = {};
};

using StatusList = QList<StatusRow>;
