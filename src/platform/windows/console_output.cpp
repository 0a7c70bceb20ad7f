#include "platform/console_output.h"

#include <windows.h>

#include <cstdio>

namespace {

bool has_handle(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

void use_parent_console_when_unredirected()
{
    // Redirected output (a file, a pipe, Wine's terminal) stays as it is;
    // the C library opened its streams on these handles at start-up.
    const bool output = has_handle(STD_OUTPUT_HANDLE);
    const bool errors = has_handle(STD_ERROR_HANDLE);
    if ((output && errors) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;   // from Explorer or the Start menu there is nowhere to write
    if (!output)
        std::freopen("CONOUT$", "w", stdout);
    if (!errors)
        std::freopen("CONOUT$", "w", stderr);
}
