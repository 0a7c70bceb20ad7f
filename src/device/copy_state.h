#pragma once

#include <QString>

// Progress of one copy: files handled in percent, and the bare name of the
// file being handled.
struct CopyState {
    int percent = 0;
    QString filename;
};
