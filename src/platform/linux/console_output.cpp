/*
 * Gives Linux an empty body for this call, which does nothing.
 */
#include "platform/console_output.h"

void use_parent_console_when_unredirected() {}
