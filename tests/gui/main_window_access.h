/*
 * Gives the window tests static readers for a MainWindow's non-public members. The class holds no
 * state, and MainWindow has to befriend it.
 */
#pragma once

#include "history_window.h"
#include "qt_interface.h"
#include "velm_tarrow.h"

// Reads the window's private state.
class MainWindowTestAccess {
public:
    static bool bar_is_cleared(const MainWindow& w) { return w.bar_is_cleared; }
    static bool no_convert_is_ready(const MainWindow& w) { return w.no_convert_is_ready; }
    static bool want_to_close(const MainWindow& w) { return w.want_to_close; }
    static QErrorMessage* error_dialog(const MainWindow& w) { return w.error_dialog.get(); }
    static QSystemTrayIcon* tray_icon(const MainWindow& w) { return w.tray_icon; }
    static QMenu* tray_menu(const MainWindow& w) { return w.tray_menu; }
    static Velm_Tarrow& facade(const MainWindow& w) { return *w._velm_tarrow; }
    static QAction* exit_action(const MainWindow& w) { return w.exit_action_; }
    // Derived, not stored: a waiter exists once the exit has closed the core, so non-null is taken
    // as closed.
    static bool core_closed(const MainWindow& w) { return w.exit_waiter_ != nullptr; }
    static HistoryWindow* history(const MainWindow& w) { return w.history_; }
};
