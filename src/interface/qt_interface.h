#pragma once

#include "ui/ui_main_window.h"

#include "device_list/status_row.h"
#include "program/core_environment.h"
#include "transfer_figures.h"
#include "tray_state.h"

#include <QErrorMessage>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

class HistoryWindow;
class LoginStart;
class QCloseEvent;
class QThread;
class QUrl;
class QContextMenuEvent;
class UpdateThread;
class Velm_Tarrow;

// The program's one window: the folder choice, the status of the unit,
// the tray icon and the exit.
class MainWindow : public QMainWindow, public Ui_MainWindow {
    Q_OBJECT
public:
    // Modal folder chooser: (parent, caption, start folder) -> chosen folder
    // with '/' separators, or empty text when cancelled.
    using DirectoryChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    // Shows the tray balloon: (title, text, icon, display time in ms).
    using BalloonSink =
        std::function<void(const QString&, const QString&, QSystemTrayIcon::MessageIcon, int)>;
    // Opens a folder or a file in the desktop's own program.
    using UrlOpener = std::function<bool(const QUrl&)>;

    MainWindow(const QString& icon_file, CoreEnvironment env, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Display operations of the status area.
    void clear_bar();
    void init_bar(const QString& letter, bool wrong_format = false);
    void post_in_bar(int percent, const QString& file);

    // The tick handler.
    void update_bars_list();
    // The tick's drawing of the status list, with the tray's feedback.
    void show_status(const StatusList& statuses);

    void open_no_convert_dialog();
    void sys_tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    void show_or_hide();
    // The exit; also reached from the window's context menu, Ctrl+Q,
    // termination signals and `--quit`. A second call does nothing.
    void exact_close();
    // Shows the window in front of others (another start asked for it).
    void bring_to_front();
    // "Журнал выгрузок": the window of past offloads.
    void show_history();
    // "Открыть NoConvert" in the desktop's file manager.
    void open_no_convert_folder();

    // Replace the desktop's chooser, tray probe and balloon (tests).
    void set_directory_chooser(DirectoryChooser chooser);
    void set_tray_probe(std::function<bool()> tray_available);
    void set_balloon_sink(BalloonSink sink);
    // The clock of the byte-progress figures (tests).
    void set_transfer_clock(TransferFigures::Clock clock);
    // Replace the desktop's opener, the records' folder and the log-in
    // start (tests).
    void set_url_opener(UrlOpener opener);
    void set_records_folder(const QString& folder);
    void set_login_start(std::unique_ptr<LoginStart> login_start);

signals:
    // The exit has begun (emitted once, before the core is closed).
    void exit_started();

protected:
    void closeEvent(QCloseEvent* evnt) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    friend class MainWindowTestAccess;

    void set_window_pos();
    void fit_to_font();
    void set_flags_keeping_place(Qt::WindowFlags flags);
    void init_icon(const QString& icon_file);
    void init_tray();
    void fit_rows();
    void restore_base_size();
    void show_device_error();
    void show_first_row(const StatusRow& row);
    void show_fault(const DriveFault& fault);
    void tell_notice(const StatusRow& row);
    void post_copy_state(const StatusRow& row);
    void show_ended_copy(const StatusRow& row);
    void tell_tray(const StatusRow& row);
    void tell_no_opener(const QString& path);
    void show_quitting();
    void refresh_file_in_hand();
    void close_core();
    void finish_exit();
    void show_cleared();
    void show_no_folder();
    void show_settings_error();
    void forget_unit();
    void notify(const QString& text, QSystemTrayIcon::MessageIcon icon);
    void notify_ended_copy(const StatusRow& row);
    void set_tray_state(TrayState state, const QString& tool_tip);
    QAction* visibility_action() const;
    void init_extra_actions();
    void add_replica_actions();
    void set_login_start_enabled(bool on);

    DirectoryChooser choose_directory_;
    std::function<bool()> tray_available_;
    BalloonSink show_balloon_;
    UrlOpener open_url_;
    QString records_folder_;
    std::unique_ptr<LoginStart> login_start_;

    bool want_to_close = false;
    QSystemTrayIcon* tray_icon = nullptr;   // child of the window
    QIcon app_icon;
    QMenu* tray_menu = nullptr;             // child of the window
    std::unique_ptr<Velm_Tarrow> _velm_tarrow;
    std::shared_ptr<WorkerThreads> workers_;
    Timing::Duration exit_wait_;
    Timing::Duration catalog_read_;
    // Waits for the worker threads once the core is closed; the window and
    // the tray icon stay until it has.
    std::unique_ptr<QThread> exit_waiter_;
    std::unique_ptr<UpdateThread> _updater;
    bool bar_is_cleared = true;
    bool no_convert_is_ready = false;
    std::unique_ptr<QErrorMessage> error_dialog;

    QAction* exit_action_ = nullptr;   // the tray's "Выйти", also Ctrl+Q
    QAction* history_action_ = nullptr;
    QAction* open_no_convert_action_ = nullptr;
    QAction* login_start_action_ = nullptr;
    HistoryWindow* history_ = nullptr;   // child of the window, made on first use
    TransferFigures figures_;
    TrayState tray_state_ = TrayState::Idle;
    bool copy_in_progress_ = false;
    // The file in hand and its figures as last shown, for the exit's row.
    CopyState file_in_hand_;
    QString figures_in_hand_;
    QString settings_error_;   // why the last chosen folder was not stored
    QString settings_details_;   // the system's line about it
    // What was told of the unit shown, so each is told once.
    bool told_ended_ = false;
    bool told_record_error_ = false;
    std::optional<DriveFault> told_fault_;
    DriveNotice told_notice_;
    bool hidden_to_tray_ = false;
    QSize base_size_;   // the window's size for the font, before any row widened it
};
