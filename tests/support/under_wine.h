#pragma once

// Wine, rather than Windows itself, runs this test program: Wine's ntdll
// alone exports its version. Cases that depend on what Wine only imitates
// (its substitute fonts, for instance) skip there with the reason.
// Said by the cases that fit texts by font metrics.
constexpr const char* WINE_FONTS =
    "texts are fitted by font metrics, and Wine draws with fonts of its own, not Windows' ones: "
    "checked on Linux, and on Windows by the release check";

#ifdef _WIN32
#include <windows.h>

inline bool under_wine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#else
inline bool under_wine()
{
    return false;
}
#endif
