/*
 * Nothing needs doing here, so the call has no effect.
 */
#include "platform/foreground.h"

void allow_running_program_to_come_forward() {}
