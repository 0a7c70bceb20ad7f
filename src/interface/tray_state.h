#pragma once

#include <QIcon>

// What the tray icon shows beside its tool tip.
enum class TrayState { Idle, Copying, Done, Fault };

// The application icon with a dot in the lower right corner for the state:
// none when idle, amber while copying, green when done, red for a fault or
// a failed copy. Without an application picture the dot stands alone.
QIcon tray_state_icon(const QIcon& base, TrayState state);
