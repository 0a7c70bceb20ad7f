#pragma once

#include <QList>
#include <QString>

// One row of the status list: a drive root (or the fault key), the percent
// and the current file name.
struct StatusRow {
    QString key;
    int percent = 0;
    QString filename;
};

using StatusList = QList<StatusRow>;
