#include "qt_interface.h"

#include "device_list/device_list.h"
#include "update_thread.h"
#include "velm_tarrow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

namespace {

const int WINDOW_WIDTH = 340;
const int WINDOW_BOTTOM_GAP = 350;   // from the client area's top to the screen's bottom
const int BALLOON_MS = 2000;

QString chooser_caption()
{
    return QStringLiteral("Выбрать папку NoConvert (по-умолчанию находится в папке Zendra)");
}
QString no_folder_text() { return QStringLiteral("Не выбрана папка NoConvert."); }
QString no_device_text() { return QStringLiteral("Нет устройства"); }
QString hide_text() { return QStringLiteral("Скрыть"); }
QString show_text() { return QStringLiteral("Показать"); }
QString exit_text() { return QStringLiteral("Выйти"); }

// Not empty, and the last '/'-separated component is exactly "NoConvert".
bool passes_no_convert_check(const QString& path)
{
    return !path.isEmpty() && path.section(QLatin1Char('/'), -1) == QLatin1String("NoConvert");
}

QString choose_with_dialog(QWidget* parent, const QString& caption, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

}  // namespace

MainWindow::MainWindow(const QString& icon_file, CoreEnvironment env, QWidget* parent)
    : QMainWindow(parent),
      choose_directory_(choose_with_dialog),
      tray_available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
{
    set_window_pos();
    set_flags_keeping_place(windowFlags() | Qt::WindowStaysOnTopHint);
    setupUi(this);
    init_icon(icon_file);
    tray_menu = new QMenu(this);
    init_tray();
    set_flags_keeping_place(windowFlags() | Qt::CustomizeWindowHint);
    set_flags_keeping_place(windowFlags() & ~Qt::WindowMinimizeButtonHint &
                            ~Qt::WindowMaximizeButtonHint);
    connect(find_path, &QPushButton::clicked, this, &MainWindow::open_no_convert_dialog);
    const Timing::Duration tick = env.timing.tick;
    _velm_tarrow = std::make_unique<Velm_Tarrow>(std::move(env));
    path_line->setText(_velm_tarrow->get_no_convert());
    _updater = std::make_unique<UpdateThread>([this] { update_bars_list(); }, tick);
    _updater->start();
}

MainWindow::~MainWindow()
{
    // The ticker goes first: no tick may reach a half-destroyed window.
    _updater.reset();
    error_dialog.reset();
}

void MainWindow::set_window_pos()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // setGeometry places the client area (move would place the frame).
    setGeometry(screen.width() - WINDOW_WIDTH, screen.height() - WINDOW_BOTTOM_GAP,
                width(), height());
}

void MainWindow::set_flags_keeping_place(Qt::WindowFlags flags)
{
    // Changing the flags re-applies the position as the frame's; put the
    // client area back where set_window_pos placed it.
    const QRect placed = geometry();
    setWindowFlags(flags);
    setGeometry(placed);
}

void MainWindow::init_icon(const QString& icon_file)
{
    for (int size : {16, 24, 32, 48, 256})
        app_icon.addFile(icon_file, QSize(size, size));
    setWindowIcon(app_icon);
}

void MainWindow::init_tray()
{
    tray_icon = new QSystemTrayIcon(QIcon(app_icon), this);
    auto* hide_action = new QAction(hide_text(), this);
    auto* exit_action = new QAction(exit_text(), this);
    connect(hide_action, &QAction::triggered, this, &MainWindow::show_or_hide);
    connect(exit_action, &QAction::triggered, this, &MainWindow::exact_close);
    tray_menu->addAction(hide_action);
    tray_menu->addAction(exit_action);
    connect(tray_icon, &QSystemTrayIcon::activated, this, &MainWindow::sys_tray_icon_activated);
    tray_icon->setContextMenu(tray_menu);
    tray_icon->show();
    show_balloon_ = [this](const QString& title, const QString& text,
                           QSystemTrayIcon::MessageIcon icon, int ms) {
        tray_icon->showMessage(title, text, icon, ms);
    };
}

void MainWindow::clear_bar()
{
    letter->setText(no_device_text());
    progressBar->setValue(0);
    progressBar->setEnabled(false);
    progressBar->hide();
    file_name->setText(QString());
    find_path->setEnabled(true);
}

void MainWindow::init_bar(const QString& letter_text, bool wrong_format)
{
    letter->setText(letter_text);
    if (wrong_format) {
        progressBar->hide();
        return;
    }
    progressBar->setValue(0);
    progressBar->setEnabled(true);
    progressBar->show();
    find_path->setEnabled(false);
}

void MainWindow::post_in_bar(int percent, const QString& file)
{
    progressBar->setValue(percent);
    file_name->setText(file);
}

void MainWindow::update_bars_list()
{
    if (want_to_close)
        return;
    if (passes_no_convert_check(_velm_tarrow->get_no_convert()))
        no_convert_is_ready = true;
    if (!no_convert_is_ready) {
        show_no_folder();
        return;
    }
    if (!_velm_tarrow->is_working())
        _velm_tarrow->start();
    StatusList statuses;
    try {
        statuses = _velm_tarrow->device_repr();
    } catch (const DeviceAccessError&) {
        show_device_error();
    }
    if (statuses.isEmpty()) {
        clear_bar();
        bar_is_cleared = true;
        return;
    }
    show_first_row(statuses.first());
}

void MainWindow::show_first_row(const StatusRow& row)
{
    const bool fault = row.key == WRONG_FORMAT_STRING;
    if (bar_is_cleared) {
        init_bar(row.key, fault);
        bar_is_cleared = false;
    } else if (!fault) {
        post_in_bar(row.percent, row.filename);
    }
}

void MainWindow::show_device_error()
{
    // A new dialog replaces the last one, which leaves the screen with it.
    error_dialog = std::make_unique<QErrorMessage>();
    error_dialog->setWindowTitle(QStringLiteral("Ошибка устройства"));
    error_dialog->showMessage(
        QStringLiteral("Произошла ошибка устройства! Выключите и включите программу."));
}

void MainWindow::show_no_folder()
{
    clear_bar();
    letter->setText(no_folder_text());
}

void MainWindow::open_no_convert_dialog()
{
    const QString chosen =
        choose_directory_(this, chooser_caption(), _velm_tarrow->get_no_convert());
    // A folder that cannot be created or stored counts as refused.
    if (passes_no_convert_check(chosen) && _velm_tarrow->set_no_convert(chosen)) {
        path_line->setText(_velm_tarrow->get_no_convert());
        no_convert_is_ready = true;
        return;
    }
    show_no_folder();
    no_convert_is_ready = false;
}

void MainWindow::sys_tray_icon_activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        show_or_hide();
}

void MainWindow::show_or_hide()
{
    for (QAction* action : tray_menu->actions()) {
        if (action->text() == hide_text()) {
            hide();
            show_balloon_(QStringLiteral("Velm Tarrow"), QStringLiteral("Приложение помещено в трей"),
                          QSystemTrayIcon::Information, BALLOON_MS);
            action->setText(show_text());
        } else if (action->text() == show_text()) {
            show();
            action->setText(hide_text());
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* evnt)
{
    if (want_to_close) {
        evnt->accept();
        return;
    }
    evnt->ignore();
    // Without a tray, hiding would leave no way back: minimise instead.
    if (tray_available_())
        show_or_hide();
    else
        showMinimized();
}

void MainWindow::exact_close()
{
    want_to_close = true;
    _velm_tarrow->close();
    tray_icon->hide();
    close();
    QCoreApplication::quit();
}

void MainWindow::bring_to_front()
{
    if (QAction* action = visibility_action())
        action->setText(hide_text());
    showNormal();
    raise();
    activateWindow();
}

QAction* MainWindow::visibility_action() const
{
    const QList<QAction*> actions = tray_menu->actions();
    return actions.isEmpty() ? nullptr : actions.first();
}

void MainWindow::set_directory_chooser(DirectoryChooser chooser)
{
    choose_directory_ = std::move(chooser);
}

void MainWindow::set_tray_probe(std::function<bool()> tray_available)
{
    tray_available_ = std::move(tray_available);
}

void MainWindow::set_balloon_sink(BalloonSink sink)
{
    show_balloon_ = std::move(sink);
}
