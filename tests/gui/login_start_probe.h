#pragma once

#include "platform/login_start.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where a test's start-at-log-in entry goes on this system, and how to
// read it back: a folder standing for ~/.config/autostart on Linux, a key
// of the test's own standing for the Run key on Windows.
struct LoginStartProbe {
    QString place;
    // What the entry must begin with and hold, for `command`.
    QByteArray prefix;
    QList<QByteArray> holds;
};

LoginStartProbe login_start_probe(const QString& work_folder, const LoginStartCommand& command);
// The entry's text; empty when there is none.
QByteArray login_start_entry(const LoginStartProbe& probe);
// Removes what the test left at the place.
void remove_login_start_place(const LoginStartProbe& probe);
