#pragma once

// A windowed program started from a console writes its lines (the usage,
// --quit's answer, diagnostics) into that console. On Windows a program
// built for the window subsystem has no standard output of its own unless
// the caller redirected it; on Linux it always has one and this does nothing.
void use_parent_console_when_unredirected();
