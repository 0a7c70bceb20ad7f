#pragma once

// A second start hands the foreground to the program already running, which
// raises its window. Windows lets only the foreground process (the one the
// user just started) give it away; on Linux the window manager decides and
// this does nothing.
void allow_running_program_to_come_forward();
