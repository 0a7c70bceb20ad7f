#include "qt_interface.h"

#include "desktop_text.h"
#include "status_text.h"
#include "copy/offload_record.h"
#include "history_window.h"
#include "platform/login_start.h"
#include "device_list/device_list.h"
#include "no_convert_check.h"
#include "no_convert_folder_dialog.h"
#include "platform/diagnostics.h"
#include "update_thread.h"
#include "no_convert_dir.h"
#include "velm_tarrow.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// The window's place and size at the default font and 96 DPI; larger fonts
// grow it, keeping the right edge and the gap below.
const QSize BASE_SIZE(340, 125);
// Line height of the desktop's default font (9 pt sans at 96 to 100 DPI).
const int BASE_LINE_HEIGHT = 17;
const int BOTTOM_GAP = 225;   // from the client area's bottom to the screen's bottom
// Display times asked of the desktop (hints it may ignore): the short one
// for the hide-to-tray notice, the long one for what must be read.
const int BALLOON_MS = 2000;
const int NOTICE_MS = 10000;
const QString TITLE = QStringLiteral("Velm Tarrow");
const QString DASH = QStringLiteral(" — ");

QString chooser_caption()
{
    return MainWindow::tr("Choose the NoConvert folder (by default it is in the Zendra folder)");
}
QString no_folder_text() { return StatusText::no_folder(); }
QString not_stored_text() { return MainWindow::tr("The NoConvert folder was not stored."); }
QString no_device_text() { return StatusText::no_unit(); }
QString hide_text() { return MainWindow::tr("Hide"); }
QString show_text() { return MainWindow::tr("Show"); }
QString exit_text() { return MainWindow::tr("Quit"); }
QString history_text() { return MainWindow::tr("Offload history"); }
QString open_no_convert_text() { return MainWindow::tr("Open NoConvert"); }
QString login_start_text() { return MainWindow::tr("Start at log-in"); }
QString quit_notice_text()
{
    return MainWindow::tr("Quitting: the copy stops at once; the file in hand is copied again next time.");
}
QString no_opener_text()
{
    return MainWindow::tr("No program opens folders on this desktop (install xdg-utils): %1");
}

// A line of the tray's tool tip about the drive `key`.
QString drive_line(const QString& key, const QString& text)
{
    return TITLE + DASH + desktop_text::name(QDir::toNativeSeparators(key)) + QStringLiteral(": ") + text;
}

// A row's parts as one line for the tray, with the name shortened.
QString tray_text(const StatusText::Parts& parts, int name_chars = desktop_text::NAME_CHARS)
{
    return parts.lead + desktop_text::name(parts.name, name_chars) + parts.tail;
}

}  // namespace

MainWindow::MainWindow(const QString& icon_file, CoreEnvironment env, QWidget* parent)
    : QMainWindow(parent),
      choose_directory_(&NoConvertFolderDialog::choose),
      tray_available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      open_url_(&QDesktopServices::openUrl),
      records_folder_(OffloadRecord::default_folder()),
      login_start_(system_login_start({QCoreApplication::applicationFilePath(), QDir::currentPath()}))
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
    workers_ = env.workers;
    exit_wait_ = env.timing.exit_wait;
    catalog_read_ = env.timing.catalog_read;
    _velm_tarrow = std::make_unique<Velm_Tarrow>(std::move(env));
    path_line->setText(QDir::toNativeSeparators(_velm_tarrow->get_no_convert()));
    _updater = std::make_unique<UpdateThread>([this] { update_bars_list(); }, tick);
    _updater->start();
}

MainWindow::~MainWindow()
{
    // The ticker goes first: no tick may reach a half-destroyed window.
    _updater.reset();
    if (exit_waiter_)
        exit_waiter_->wait();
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
    base_size_ = size;
    setFixedSize(size);
    set_window_pos();
}

// A row whose state word, counts or reason do not fit widens the window
// (to the left, keeping its place) up to twice its width; what still does
// not fit wraps onto more lines and the window grows upwards. Only a name
// is ever shortened.
void MainWindow::fit_rows()
{
    centralwidget->layout()->activate();
    int missing = 0;
    for (ElidedLabel* label : {letter, file_name})
        missing = qMax(missing, label->needed_width() - label->contentsRect().width());
    if (missing > 0) {
        const int frame = frameGeometry().width() - width();
        const int widest = qMin(QGuiApplication::primaryScreen()->availableGeometry().width() - frame,
                                2 * base_size_.width());
        setFixedSize(qMax(width(), qMin(width() + missing, widest)), height());
        set_window_pos();
        centralwidget->layout()->activate();
    }
    for (ElidedLabel* label : {letter, file_name}) {
        const int lines = label->is_wrapped() ? label->wrapped_height(label->contentsRect().width()) : 0;
        const QMargins margins = label->contentsMargins();
        label->setMinimumHeight(lines > 0 ? lines + margins.top() + margins.bottom() : 0);
    }
    const int needed = layout()->totalMinimumSize().height();
    if (needed > height()) {
        setFixedSize(width(), needed);
        set_window_pos();
    }
    centralwidget->layout()->activate();
}

void MainWindow::restore_base_size()
{
    letter->setMinimumHeight(0);
    file_name->setMinimumHeight(0);
    if (size() == base_size_)
        return;
    setFixedSize(base_size_);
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
    init_extra_actions();
    tray_menu->addAction(history_action_);
    tray_menu->addAction(open_no_convert_action_);
    tray_menu->addAction(login_start_action_);
    // Unmount the unit's drive once its copy is complete (remembered).
    auto* release_action = tray_menu->addAction(tr("Unmount the drive after copying"));
    release_action->setCheckable(true);
    release_action->setChecked(Velm_Tarrow::get_release_drive());
    connect(release_action, &QAction::toggled, [](bool on) { Velm_Tarrow::set_release_drive(on); });
    add_replica_actions();
    tray_menu->addSeparator();
    tray_menu->addAction(exit_action_);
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

// The replicas conf.xml names (set with --add-replica), and whether green
// waits for them.
void MainWindow::add_replica_actions()
{
    const NoConvertDir::Replication replication = NoConvertDir::get_replication();
    if (replication.replicas.isEmpty())
        return;
    tray_menu->addSeparator();
    for (const QString& replica : replication.replicas)
        tray_menu->addAction(StatusText::replica_menu_item(replica))->setEnabled(false);
    auto* green_action = tray_menu->addAction(StatusText::green_after_local());
    green_action->setCheckable(true);
    green_action->setChecked(replication.green_after_local);
    connect(green_action, &QAction::toggled, [](bool on) { NoConvertDir::set_green_after_local(on); });
}

void MainWindow::init_extra_actions()
{
    history_action_ = new QAction(history_text(), this);
    open_no_convert_action_ = new QAction(open_no_convert_text(), this);
    login_start_action_ = new QAction(login_start_text(), this);
    login_start_action_->setCheckable(true);
    login_start_action_->setChecked(login_start_->enabled());
    connect(history_action_, &QAction::triggered, this, &MainWindow::show_history);
    connect(open_no_convert_action_, &QAction::triggered, this, &MainWindow::open_no_convert_folder);
    connect(login_start_action_, &QAction::triggered, this, &MainWindow::set_login_start_enabled);
}

void MainWindow::show_history()
{
    if (!history_) {
        history_ = new HistoryWindow(records_folder_, this, catalog_read_);
        history_->set_url_opener(open_url_);
    } else {
        history_->reload();
    }
    history_->show();
    history_->raise();
    history_->activateWindow();
}

void MainWindow::open_no_convert_folder()
{
    const QString folder = _velm_tarrow->get_no_convert();
    if (!passes_no_convert_check(folder))
        notify(no_folder_text(), QSystemTrayIcon::Warning);
    else if (!open_url_(QUrl::fromLocalFile(folder)))
        tell_no_opener(folder);
}

// Said on screen too: with no tray, in a message box.
void MainWindow::tell_no_opener(const QString& path)
{
    const QString text = no_opener_text().arg(path);
    diagnostics::print_line(QStringLiteral("Nothing opens %1 (install xdg-utils)").arg(path));
    if (tray_available_()) {
        notify(text, QSystemTrayIcon::Warning);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, TITLE, desktop_text::plain(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void MainWindow::set_login_start_enabled(bool on)
{
    diagnostics::LineCapture capture;
    if (login_start_->set_enabled(on))
        return;
    login_start_action_->setChecked(login_start_->enabled());
    notify(tr("Start at log-in could not be changed.") + QLatin1Char('\n') + capture.last_line(),
           QSystemTrayIcon::Warning);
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
    if (wrong_format)
        letter->set_parts(StatusText::fault_title(), QString(), QString());
    else
        letter->setText(QDir::toNativeSeparators(letter_text));   // as the system writes paths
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
    if (want_to_close) {
        show_quitting();
        return;
    }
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
    restore_base_size();
    bar_is_cleared = true;
    forget_unit();
    show_settings_error();
    set_tray_state(TrayState::Idle, TITLE + QStringLiteral(" — ") + no_device_text());
}

void MainWindow::forget_unit()
{
    copy_in_progress_ = false;
    figures_.reset();
    file_in_hand_ = CopyState();
    figures_in_hand_.clear();
    told_ended_ = false;
    told_record_error_ = false;
    told_fault_.reset();
    told_notice_ = DriveNotice{};
}

void MainWindow::show_first_row(const StatusRow& row)
{
    const UnitState state = row.state();
    if (bar_is_cleared) {
        init_bar(row.key, state == UnitState::Fault);
        bar_is_cleared = false;
    } else if (state != UnitState::Fault) {
        post_copy_state(row);
    }
    if (state == UnitState::Fault)
        show_fault(row.fault);
    else
        tell_tray(row);
    tell_notice(row);
    // The folder can be chosen again whenever no copy is running.
    find_path->setEnabled(!copy_in_progress_);
    fit_rows();
}

// The fault's title stays where it always was; the row under it says why,
// the tool tip and the notification also what to do.
void MainWindow::show_fault(const DriveFault& fault)
{
    copy_in_progress_ = false;
    // The title is drawn once, by init_bar; the reason may change (a mount
    // refused after the unit was found).
    file_name->set_parts(StatusText::fault_reason(fault), QString(), QString());
    const QStringList lines = StatusText::fault_lines(fault);
    set_tray_state(TrayState::Fault, TITLE + DASH + lines.join(QLatin1Char('\n')));
    const bool same = told_fault_ && told_fault_->cause == fault.cause && told_fault_->found == fault.found
        && told_fault_->detail == fault.detail;
    if (!same) {
        told_fault_ = fault;
        notify(lines.join(QLatin1Char('\n')), QSystemTrayIcon::Warning);
    }
}

// What became of the drive itself, told once each. A refused mount is
// already the fault's own notification.
void MainWindow::tell_notice(const StatusRow& row)
{
    if (row.notice == told_notice_)
        return;
    told_notice_ = row.notice;
    if (row.notice.code == DriveNotice::Code::None
        || (row.notice.code == DriveNotice::Code::MountRefused && row.state() == UnitState::Fault))
        return;
    QString text = StatusText::notice(row.notice);
    if (!row.notice.detail.isEmpty())
        text += QLatin1Char('\n') + desktop_text::name(row.notice.detail, 2 * desktop_text::NAME_CHARS);
    notify(text, StatusText::notice_is_warning(row.notice) ? QSystemTrayIcon::Warning
                                                           : QSystemTrayIcon::Information);
}

// The percent, then the file-name row: how the copy ended, or the file in
// hand with its state word and the figures. Only the name is ever elided.
void MainWindow::post_copy_state(const StatusRow& row)
{
    progressBar->setValue(row.percent);
    const CopyState& copy = row.copy;
    const UnitState state = row.state();
    if (state == UnitState::Failed || state == UnitState::Done) {
        show_ended_copy(row);
        return;
    }
    if (state == UnitState::Replicating) {
        figures_in_hand_.clear();
        file_name->set_parts(StatusText::replica_lead(), QString(), StatusText::replica_figures(copy.replica));
        return;
    }
    file_in_hand_ = copy;
    file_in_hand_.filename = row.filename;
    figures_in_hand_ = figures_.update(file_in_hand_);
    file_name->set_parts(state == UnitState::Checking ? StatusText::checking_lead() : QString(),
                         row.filename, figures_in_hand_);
}

void MainWindow::show_ended_copy(const StatusRow& row)
{
    const CopyState& copy = row.copy;
    figures_in_hand_.clear();
    StatusText::Parts parts;
    if (row.state() == UnitState::Failed)
        parts = StatusText::failure_row(copy.failure);
    else if (!copy.record_error.isEmpty())
        parts = StatusText::Parts{StatusText::record_error_lead(), QString(), QString()};
    else
        parts = StatusText::done_row(copy);
    file_name->set_parts(parts.lead, parts.name, parts.tail);
    // The copy engine's own words, where the code says too little.
    const QString details = StatusText::failure_details(copy.failure, copy.error);
    if (!details.isEmpty())
        file_name->setToolTip(details);
}

// The tool tip and the icon's dot follow every tick; each notification
// is given once per unit.
void MainWindow::tell_tray(const StatusRow& row)
{
    const CopyState& copy = row.copy;
    const UnitState state = row.state();
    QStringList lines;
    TrayState tray = TrayState::Copying;
    if (state == UnitState::Failed) {
        tray = TrayState::Fault;
        lines << drive_line(row.key, tray_text(StatusText::failure_row(copy.failure)));
        const QString details = StatusText::failure_details(copy.failure, copy.error);
        if (!details.isEmpty())
            lines << desktop_text::name(details, 2 * desktop_text::NAME_CHARS);
    } else if (state == UnitState::Done) {
        tray = TrayState::Done;
        lines << drive_line(row.key, StatusText::done_title()) << StatusText::counts(copy);
    } else if (state == UnitState::Replicating) {
        lines << drive_line(row.key, StatusText::replica_lead() + StatusText::replica_figures(copy.replica));
    } else {
        QString progress = QLocale().toString(row.percent) + QStringLiteral("%");
        if (!row.filename.isEmpty())
            progress += QStringLiteral(", ")
                        + (state == UnitState::Checking ? StatusText::checking_lead() : QString())
                        + desktop_text::name(row.filename) + figures_in_hand_;
        lines << drive_line(row.key, progress);
    }
    copy_in_progress_ = tray == TrayState::Copying;
    if (copy.files_unreadable > 0)
        lines << StatusText::unreadable(copy.files_unreadable);
    for (const QString& route : copy.names_refused)
        lines << StatusText::name_refused(desktop_text::name(route));
    if (!copy.record_error.isEmpty())
        lines << StatusText::record_error_lead() + QStringLiteral(": ")
                     + desktop_text::name(copy.record_error);
    set_tray_state(tray, lines.join(QLatin1Char('\n')));
    if (!copy_in_progress_)
        notify_ended_copy(row);
}

// Each names the drive on its first line: several may be on screen at once.
void MainWindow::notify_ended_copy(const StatusRow& row)
{
    const CopyState& copy = row.copy;
    const QString drive = desktop_text::name(QDir::toNativeSeparators(row.key)) + QStringLiteral(":\n");
    if (row.state() == UnitState::Failed) {
        if (!told_ended_) {
            QString text = drive + tray_text(StatusText::failure_row(copy.failure), 2 * desktop_text::NAME_CHARS);
            const QString details = StatusText::failure_details(copy.failure, copy.error);
            if (!details.isEmpty())
                text += QLatin1Char('\n') + desktop_text::name(details, 2 * desktop_text::NAME_CHARS);
            notify(text, QSystemTrayIcon::Critical);
        }
    } else if (!told_ended_) {
        QString text = drive + StatusText::done_title() + QLatin1Char('\n') + StatusText::counts(copy);
        if (copy.files_unreadable > 0)
            text += QLatin1Char('\n') + StatusText::unreadable(copy.files_unreadable);
        for (const QString& route : copy.names_refused)
            text += QLatin1Char('\n') + StatusText::name_refused(desktop_text::name(route));
        notify(text, QSystemTrayIcon::Information);
    }
    told_ended_ = true;
    if (!copy.record_error.isEmpty() && !told_record_error_) {
        told_record_error_ = true;
        notify(drive + StatusText::record_error_lead() + QStringLiteral(": ")
                   + desktop_text::name(copy.record_error),
               QSystemTrayIcon::Warning);
    }
}

void MainWindow::show_device_error()
{
    // A new dialog replaces the last one, which leaves the screen with it.
    error_dialog = std::make_unique<QErrorMessage>();
    error_dialog->setWindowTitle(tr("Device error"));
    error_dialog->showMessage(tr("A device error occurred! Switch the program off and on."));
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
    file_name->setToolTip(settings_details_);   // the system's own line (English)
}

void MainWindow::open_no_convert_dialog()
{
    const QString stored = _velm_tarrow->get_no_convert();
    const QString chosen =
        choose_directory_(this, chooser_caption(), stored.isEmpty() ? QDir::homePath() : stored);
    if (chosen.isEmpty())
        return;   // cancelled: the folder in use stays, and so does the window
    if (passes_no_convert_check(chosen)) {
        diagnostics::LineCapture capture;
        if (_velm_tarrow->set_no_convert(chosen)) {
            settings_error_.clear();
            settings_details_.clear();
            path_line->setText(QDir::toNativeSeparators(_velm_tarrow->get_no_convert()));
            no_convert_is_ready = true;
            return;
        }
        // Which of the two steps failed, in the user's words; the system's
        // line goes to the tool tip.
        settings_error_ = QFileInfo(chosen).isDir()
            ? tr("conf.xml cannot be written in %1").arg(QDir::currentPath())
            : tr("the folder cannot be created: %1").arg(chosen);
        settings_details_ = capture.last_line();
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
    QAction* action = visibility_action();
    if (!hidden_to_tray_) {
        hide();
        hidden_to_tray_ = true;
        show_balloon_(TITLE, tr("The application is placed in the tray"), QSystemTrayIcon::Information,
                      BALLOON_MS);
        if (action)
            action->setText(show_text());
    } else {
        show();
        hidden_to_tray_ = false;
        if (action)
            action->setText(hide_text());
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
    menu.addAction(history_action_);
    menu.addAction(open_no_convert_action_);
    menu.addSeparator();
    menu.addAction(exit_action_);
    menu.exec(event->globalPos());
}

// The exit: the window and the tray icon stay, saying "Завершение", until
// every worker thread has ended, so nobody takes a stopping copy for a
// finished one. The core is closed after the exit wait, without blocking
// the window meanwhile.
void MainWindow::exact_close()
{
    if (want_to_close)
        return;
    want_to_close = true;
    emit exit_started();
    if (copy_in_progress_) {
        diagnostics::print_line(QStringLiteral("Quitting: the copy stops now; the file in hand is not kept."));
        notify(quit_notice_text(), QSystemTrayIcon::Information);
    }
    show_quitting();
    QTimer::singleShot(exit_wait_, this, &MainWindow::close_core);
}

void MainWindow::show_quitting()
{
    refresh_file_in_hand();
    QString tray;
    if (copy_in_progress_ && !file_in_hand_.filename.isEmpty()) {
        file_name->set_parts(StatusText::finishing_lead(), file_in_hand_.filename, figures_in_hand_);
        tray = StatusText::finishing_lead() + desktop_text::name(file_in_hand_.filename) + figures_in_hand_;
    } else {
        file_name->set_parts(StatusText::finishing(), QString(), QString());
        tray = StatusText::finishing();
    }
    set_tray_state(tray_state_, TITLE + DASH + tray);
    fit_rows();
}

// While the core still reports the copy, its figures stay live.
void MainWindow::refresh_file_in_hand()
{
    if (!copy_in_progress_)
        return;
    StatusList statuses;
    try {
        statuses = _velm_tarrow->device_repr();
    } catch (const DeviceAccessError&) {
        return;   // the unit's end is told by its LED; the exit goes on
    }
    if (statuses.isEmpty())
        return;
    const StatusRow& row = statuses.first();
    const UnitState state = row.state();
    if (state != UnitState::Copying && state != UnitState::Checking) {
        copy_in_progress_ = false;
        return;
    }
    file_in_hand_ = row.copy;
    file_in_hand_.filename = row.filename;
    figures_in_hand_ = figures_.update(file_in_hand_);
}

void MainWindow::close_core()
{
    _velm_tarrow->close_now();
    if (history_)
        history_->request_stop();   // its thread is waited for with the window
    if (!workers_) {
        finish_exit();
        return;
    }
    exit_waiter_.reset(QThread::create([workers = workers_] { workers->wait_all(); }));
    connect(exit_waiter_.get(), &QThread::finished, this, &MainWindow::finish_exit);
    exit_waiter_->start();
}

void MainWindow::finish_exit()
{
    tray_icon->hide();
    close();
    QCoreApplication::quit();
}

void MainWindow::bring_to_front()
{
    if (QAction* action = visibility_action())
        action->setText(hide_text());
    hidden_to_tray_ = false;
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::notify(const QString& text, QSystemTrayIcon::MessageIcon icon)
{
    if (tray_available_())
        show_balloon_(TITLE, desktop_text::plain(text), icon, NOTICE_MS);
}

void MainWindow::set_tray_state(TrayState state, const QString& tool_tip)
{
    if (state != tray_state_) {
        tray_state_ = state;
        tray_icon->setIcon(tray_state_icon(app_icon, state));
    }
    tray_icon->setToolTip(desktop_text::plain(tool_tip));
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

void MainWindow::set_url_opener(UrlOpener opener)
{
    open_url_ = std::move(opener);
}

void MainWindow::set_records_folder(const QString& folder)
{
    records_folder_ = folder;
}

void MainWindow::set_login_start(std::unique_ptr<LoginStart> login_start)
{
    login_start_ = std::move(login_start);
    login_start_action_->setChecked(login_start_->enabled());
}

void MainWindow::set_transfer_clock(TransferFigures::Clock clock)
{
    figures_ = TransferFigures(std::chrono::seconds(1), std::move(clock));
}
