#pragma once

#include "ui/ui_main_window.h"

#include "device_list/status_row.h"
#include "platform/core_environment.h"

#include <QErrorMessage>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QCloseEvent;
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

    MainWindow(const QString& icon_file, CoreEnvironment env, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Display operations of the status area.
    void clear_bar();
    void init_bar(const QString& letter, bool wrong_format = false);
    void post_in_bar(int percent, const QString& file);

    // The tick handler.
    void update_bars_list();

    void open_no_convert_dialog();
    void sys_tray_icon_activated(QSystemTrayIcon::ActivationReason reason);
    void show_or_hide();
    void exact_close();
    // Shows the window in front of others (another start asked for it).
    void bring_to_front();

    // Replace the desktop's chooser, tray probe and balloon (tests).
    void set_directory_chooser(DirectoryChooser chooser);
    void set_tray_probe(std::function<bool()> tray_available);
    void set_balloon_sink(BalloonSink sink);

protected:
    void closeEvent(QCloseEvent* evnt) override;

private:
    friend class MainWindowTestAccess;

    void set_window_pos();
    void set_flags_keeping_place(Qt::WindowFlags flags);
    void init_icon(const QString& icon_file);
    void init_tray();
    void show_device_error();
    void show_first_row(const StatusRow& row);
    void show_no_folder();
    QAction* visibility_action() const;

    DirectoryChooser choose_directory_;
    std::function<bool()> tray_available_;
    BalloonSink show_balloon_;

    bool want_to_close = false;
    QSystemTrayIcon* tray_icon = nullptr;   // child of the window
    QIcon app_icon;
    QMenu* tray_menu = nullptr;             // child of the window
    std::unique_ptr<Velm_Tarrow> _velm_tarrow;
    std::unique_ptr<UpdateThread> _updater;
    bool bar_is_cleared = true;
    bool no_convert_is_ready = false;
    std::unique_ptr<QErrorMessage> error_dialog;
};
