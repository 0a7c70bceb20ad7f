#include "platform/foreground.h"

#include <windows.h>

void allow_running_program_to_come_forward()
{
    // Any process: the running program's id is not known here, and the
    // right lapses with the next input anyway.
    AllowSetForegroundWindow(ASFW_ANY);
}
