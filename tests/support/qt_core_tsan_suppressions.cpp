// QtCore, QtDBus and the GLib event loop beneath them are not built for ThreadSanitizer: their internal locks
// (the text codec registry set up lazily by the first settings read, the
// D-Bus connection's own thread when a drive is mounted or let go through
// UDisks2) are invisible to it, so their work looks like races inside Qt.
// Calls made from inside those libraries are ignored; this project's code
// stays fully checked. Their D-Bus connections also leave their objects to
// the process's end, which LeakSanitizer would report.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5DBus.so.5\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5DBus.so.5\n"
           "leak:libdbus-1.so.3\n"
           "leak:libQt5Core.so.5\n";
}
#endif
