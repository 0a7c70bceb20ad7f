#pragma once

#include "device_list/status_row.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The window's and the tray's words for the typed states of the device
// list: every text the user reads about the unit comes from here, in the
// installed translation. Rows have three parts (see ElidedLabel): a lead
// and a tail always shown, and a name between them (a file name or a path)
// that may be shortened in the middle.
class StatusText {
    Q_DECLARE_TR_FUNCTIONS(StatusText)
public:
    struct Parts {
        QString lead;
        QString name;
        QString tail;
        QString whole() const { return lead + name + tail; }
    };

    // The fault's title: "Съемный носитель неисправен!" in Russian.
    static QString fault_title();
    // Why the unit has no usable drive (the row under the title).
    static QString fault_reason(const DriveFault& fault);
    // What to do about it (the tool tip and the notification).
    static QString fault_advice(const DriveFault& fault);
    // The fault's lines: title, reason, advice and the system's words.
    static QStringList fault_lines(const DriveFault& fault);

    // How a failed copy is told: the lead "Ошибка копирования: ", the
    // failure's words with the path or name it concerns as the name.
    static Parts failure_row(const CopyFailure& failure);
    // The failure as one line (tool tip, notification).
    static QString failure_line(const CopyFailure& failure);
    // The English line of the copy engine, when the code alone says too
    // little (an unknown failure): for the tool tip, behind "Details: ".
    static QString failure_details(const CopyFailure& failure, const QString& english);

    // "Готово, можно отключить: " and the counts in words.
    static Parts done_row(const CopyState& copy);
    static QString done_title();
    static QString counts(const CopyState& copy);
    static QString unreadable(int files);
    // A drive file NoConvert could hold in no spelling.
    static QString name_refused(const QString& route);

    // The record could not be written (the files are copied all the same).
    static QString record_error_lead();

    static QString notice(const DriveNotice& notice);
    // Whether a notice is a warning rather than information.
    static bool notice_is_warning(const DriveNotice& notice);

    // "Копия в хранилище: " and "40 %, 12 МБ/с, ~1 мин", or why the
    // replica's files wait.
    static QString replica_lead();
    static QString replica_figures(const CopyState::Replica& replica);
    static QString replica_fault(const ReplicaFault& fault);
    // "Хранилище: central:offloads/{station}" for the tray menu.
    static QString replica_menu_item(const QString& replica);
    static QString green_after_local();

    static QString copy_error_lead();
    static QString checking_lead();
    static QString finishing_lead();
    static QString finishing();
    static QString no_unit();
    static QString no_folder();

private:
    // A translated pattern with one %1 split around `name`.
    static Parts around(const QString& lead, const QString& pattern, const QString& name);
};
