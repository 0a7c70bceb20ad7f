#pragma once

#include "platform/core_environment.h"

#include <QString>

class SingleInstance;

// Creates the main window, shows it and runs the event loop until the
// exit; the window is destroyed before this returns. Kept apart so the
// entry point needs no generated layout header.
void run_window_session(const QString& icon_file, const CoreEnvironment& env,
                        SingleInstance& instance);
