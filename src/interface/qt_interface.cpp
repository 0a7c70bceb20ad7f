#include "qt_interface.h"

#include "device_list/device_list.h"
#include "no_convert_check.h"
#include "no_convert_folder_dialog.h"
#include "platform/diagnostics.h"
#include "update_thread.h"
#include "velm_tarrow.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace {

// The window's place and size at the default font and 96 DPI; larger fonts
// grow it, keeping the right edge and the gap below.
const QSize BASE_SIZE(340, 125);
// Line height of the desktop's default font (9 pt sans at 96 to 100 DPI).
const int BASE_LINE_HEIGHT = 17;
const int BOTTOM_GAP = 225;   // from the client area's bottom to the screen's bottom
const int BALLOON_MS = 2000;
const QString TITLE = QStringLiteral("Velm Tarrow");

QString chooser_caption()
{
    return QStringLiteral("Выбрать папку NoConvert (по-умолчанию находится в папке Zendra)");
}
QString no_folder_text() { return QStringLiteral("Не выбрана папка NoConvert."); }
QString not_stored_text() { return QStringLiteral("Папка NoConvert не сохранена."); }
QString no_device_text() { return QStringLiteral("Нет устройства"); }
QString hide_text() { return QStringLiteral("Скрыть"); }
QString show_text() { return QStringLiteral("Показать"); }
QString exit_text() { return QStringLiteral("Выйти"); }
QString done_text() { return QStringLiteral("Копирование завершено, устройство можно отключить."); }
QString copy_error_text(const QString& reason) { return QStringLiteral("Ошибка копирования: ") + reason; }
QString quit_notice_text()
{
    return QStringLiteral("Выход: текущий файл будет докопирован, затем программа закроется.");
}

}  // namespace

MainWindow::MainWindow(const QString& icon_file, CoreEnvironment env, QWidget* parent)
    : QMainWindow(parent),
      choose_directory_(&NoConvertFolderDialog::choose),
      tray_available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
{
    set_window_pos();
    set_flags_keeping_place(windowFlags() | Qt::WindowStaysOnTopHint);
    setupUi(this);
    fit_to_font();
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
    setGeometry(screen.width() - width(), screen.height() - BOTTOM_GAP - height(), width(),
                height());
}

void MainWindow::fit_to_font()
{
    // The bar keeps a readable width next to a long drive root, which is
    // elided instead of squeezing it.
    progressBar->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18);
    // The file-name row spans both columns; its text must not widen the
    // drive root's column under it.
    file_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Up to the desktop's default line height the window is the fixed base
    // size; beyond it, it grows with the font and never below what the
    // layout needs, so nothing is clipped.
    QSize size = BASE_SIZE;
    const int line = fontMetrics().height();
    if (line > BASE_LINE_HEIGHT)
        size = (QSizeF(BASE_SIZE) * line / BASE_LINE_HEIGHT)
                   .toSize()
                   .expandedTo(verticalLayout_2->totalMinimumSize());
    setFixedSize(size);
    set_window_pos();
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
    exit_action_ = new QAction(exit_text(), this);
    connect(hide_action, &QAction::triggered, this, &MainWindow::show_or_hide);
    connect(exit_action_, &QAction::triggered, this, &MainWindow::exact_close);
    tray_menu->addAction(hide_action);
    tray_menu->addAction(exit_action_);
    // Unmount the unit's drive once its copy is complete (remembered).
    auto* release_action = new QAction(QStringLiteral("Отключать носитель после копирования"), this);
    release_action->setCheckable(true);
    release_action->setChecked(Velm_Tarrow::get_release_drive());
    connect(release_action, &QAction::toggled, [](bool on) { Velm_Tarrow::set_release_drive(on); });
    tray_menu->insertAction(exit_action_, release_action);
    // The exit is also at hand without a tray: Ctrl+Q and the context menu.
    exit_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    exit_action_->setShortcutContext(Qt::WindowShortcut);
    addAction(exit_action_);
    connect(tray_icon, &QSystemTrayIcon::activated, this, &MainWindow::sys_tray_icon_activated);
    tray_icon->setContextMenu(tray_menu);
    tray_icon->setToolTip(TITLE);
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
    show_status(statuses);
}

void MainWindow::show_status(const StatusList& statuses)
{
    if (statuses.isEmpty()) {
        show_cleared();
        return;
    }
    show_first_row(statuses.first());
}

void MainWindow::show_cleared()
{
    clear_bar();
    bar_is_cleared = true;
    forget_unit();
    show_settings_error();
    set_tray_state(TrayState::Idle, TITLE + QStringLiteral(" — ") + no_device_text());
}

void MainWindow::forget_unit()
{
    copy_in_progress_ = false;
    figures_.reset();
    done_notice_.clear();
    drive_notice_.clear();
    error_notice_.clear();
    fault_notice_.clear();
}

void MainWindow::show_first_row(const StatusRow& row)
{
    const bool fault = row.key == WRONG_FORMAT_STRING;
    if (!row.drive_notice.isEmpty())   // mounted, unmounted or refused
        notify_once(drive_notice_, row.drive_notice, QSystemTrayIcon::Information);
    if (bar_is_cleared) {
        init_bar(row.key, fault);
        bar_is_cleared = false;
    } else if (!fault) {
        post_copy_state(row);
    }
    if (fault) {
        copy_in_progress_ = false;
        set_tray_state(TrayState::Fault, TITLE + QStringLiteral(" — ") + WRONG_FORMAT_STRING);
        notify_once(fault_notice_, WRONG_FORMAT_STRING, QSystemTrayIcon::Warning);
        return;
    }
    const QString drive = TITLE + QStringLiteral(" — ") + row.key + QStringLiteral(": ");
    if (!row.copy.error.isEmpty()) {
        copy_in_progress_ = false;
        set_tray_state(TrayState::Fault, drive + copy_error_text(row.copy.error));
        notify_once(error_notice_, copy_error_text(row.copy.error), QSystemTrayIcon::Critical);
    } else if (row.percent >= 100) {
        copy_in_progress_ = false;
        set_tray_state(TrayState::Done, drive + done_text());
        notify_once(done_notice_, done_text(), QSystemTrayIcon::Information);
    } else {
        copy_in_progress_ = true;
        set_tray_state(TrayState::Copying,
                       drive + QStringLiteral("%1%").arg(row.percent)
                           + (file_name->text().isEmpty() ? QString()
                                                          : QStringLiteral(", ") + file_name->text()));
    }
}

// post_in_bar, then the file-name row says more when there is more: the
// reason a copy failed, or the byte progress of a file that takes a while.
void MainWindow::post_copy_state(const StatusRow& row)
{
    post_in_bar(row.percent, row.filename);
    const CopyState& copy = row.copy;
    if (!copy.error.isEmpty()) {
        file_name->setText(copy_error_text(copy.error));
        return;
    }
    const QString name = copy.verifying ? QStringLiteral("Проверка: ") + row.filename : row.filename;
    file_name->set_text(name, figures_.update(copy));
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
    show_settings_error();
    set_tray_state(TrayState::Idle, TITLE + QStringLiteral(" — ") + no_folder_text());
}

void MainWindow::show_settings_error()
{
    if (settings_error_.isEmpty())
        return;
    if (!no_convert_is_ready)
        letter->setText(not_stored_text());
    file_name->setText(settings_error_);
}

void MainWindow::open_no_convert_dialog()
{
    const QString stored = _velm_tarrow->get_no_convert();
    const QString chosen =
        choose_directory_(this, chooser_caption(), stored.isEmpty() ? QDir::homePath() : stored);
    if (passes_no_convert_check(chosen)) {
        diagnostics::LineCapture capture;
        if (_velm_tarrow->set_no_convert(chosen)) {
            settings_error_.clear();
            path_line->setText(_velm_tarrow->get_no_convert());
            no_convert_is_ready = true;
            return;
        }
        settings_error_ = capture.last_line().isEmpty() ? not_stored_text() : capture.last_line();
        notify(not_stored_text() + QLatin1Char(' ') + settings_error_, QSystemTrayIcon::Critical);
    }
    no_convert_is_ready = false;
    show_no_folder();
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
            show_balloon_(TITLE, QStringLiteral("Приложение помещено в трей"),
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

void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(exit_action_);
    menu.exec(event->globalPos());
}

void MainWindow::exact_close()
{
    if (want_to_close)
        return;
    want_to_close = true;
    emit exit_started();
    if (copy_in_progress_) {
        // The window freezes during the core's exit wait: say why first.
        diagnostics::print_line(QStringLiteral("Quitting: the copy stops after the file in hand."));
        file_name->setText(quit_notice_text());
        file_name->repaint();
        notify(quit_notice_text(), QSystemTrayIcon::Information);
    }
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

void MainWindow::notify(const QString& text, QSystemTrayIcon::MessageIcon icon)
{
    if (tray_available_())
        show_balloon_(TITLE, text, icon, BALLOON_MS);
}

void MainWindow::notify_once(QString& last, const QString& text, QSystemTrayIcon::MessageIcon icon)
{
    if (last == text)
        return;
    last = text;
    notify(text, icon);
}

void MainWindow::set_tray_state(TrayState state, const QString& tool_tip)
{
    if (state != tray_state_) {
        tray_state_ = state;
        tray_icon->setIcon(tray_state_icon(app_icon, state));
    }
    tray_icon->setToolTip(tool_tip);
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

void MainWindow::set_transfer_clock(TransferFigures::Clock clock)
{
    figures_ = TransferFigures(std::chrono::seconds(1), std::move(clock));
}
