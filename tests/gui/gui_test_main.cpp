#include <QApplication>

#include <gtest/gtest.h>

// The window tests need an application object; they run on the offscreen
// platform (primary screen 800 x 600), also when listed by the build.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
