#include "window_translation.h"

#include "platform/time_zone.h"

#include <QApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// Qt's own libraries are not built for ThreadSanitizer: their internal
// locks are invisible to it, so it reports their allocations and wake-ups
// as races. Calls made from inside them are ignored; this project's code
// stays fully checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libQt5Widgets.so.5\n"
           "called_from_lib:libQt5Network.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// The offscreen platform plugin leaves its screen objects to the process's
// end; only leaks of this project's own code matter here.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Gui.so.5\n"
           "leak:libQt5Core.so.5\n";
}
#endif

// The window tests need an application object; they run on the offscreen
// platform (primary screen 800 x 600), also when listed by the build.
int main(int argc, char** argv)
{
    set_up_time_zone();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // The window's texts as the program shows them.
    QTranslator translator;
    if (!install_window_translation(translator))
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
