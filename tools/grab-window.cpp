// Saves the area of the top-level window titled argv[2] on the X display
// to the picture argv[1] (found with xwininfo). For window-screenshots.sh.
#include <QGuiApplication>
#include <QScreen>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QProcess p; p.start("xwininfo", {"-name", argv[2]}); p.waitForFinished();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    auto num = [&](const char* key) { QRegularExpression re(QString(key) + ":\\s+(-?\\d+)"); return re.match(out).captured(1).toInt(); };
    const int x = num("Absolute upper-left X"), y = num("Absolute upper-left Y"), w = num("Width"), h = num("Height");
    if (w <= 0) { std::fprintf(stderr, "no window\n%s", out.toUtf8().constData()); return 1; }
    QPixmap shot = app.primaryScreen()->grabWindow(0, x, y, w, h);
    return shot.save(argv[1]) ? 0 : 1;
}
