// QtCore is not built for ThreadSanitizer: its internal locks (the text
// codec registry set up lazily by the first settings read, for one) are
// invisible to it, so two copy threads reading settings at once look like a
// race inside Qt. Calls made from inside QtCore are ignored; this project's
// code stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n";
}
#endif
