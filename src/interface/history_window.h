#pragma once

#include "record_check.h"
#include "record_list.h"

#include "platform/timing.h"

#include <QDialog>
#include <QList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;

// "Журнал выгрузок": the offloads of the catalog beside a records folder
// (or its text records while the catalog cannot be read), newest first, with
// buttons to open the insertion's NoConvert folder or its record, and to
// re-check its files against the SHA-256 the catalog (or the record's list) gives.
// The history is read on a thread of its own (the first opening of the
// catalog imports every text record, which can take long), the window
// saying so meanwhile; so is the check. Closing the window stops neither;
// destroying it stops both and waits for them.
class HistoryWindow : public QDialog {
    Q_OBJECT
public:
    using UrlOpener = std::function<bool(const QUrl&)>;

    // `catalog_wait`: the most the window waits for a catalog a copy writes to.
    HistoryWindow(const QString& records_folder, QWidget* parent = nullptr,
                  Timing::Duration catalog_wait = Timing{}.catalog_read);
    ~HistoryWindow() override;

    const QString& records_folder() const { return folder_; }
    // Reads the folder again, on the loading thread; the table is filled
    // when it is done (history_shown). Asked while a reading runs, another
    // follows it.
    void reload();
    bool is_loading() const;
    // Replaces the desktop's opener of folders and files (tests).
    void set_url_opener(UrlOpener opener);

    void open_folder();
    void open_record();
    void check_selected();
    // Asks a running check and a running reading to stop, without waiting
    // for them.
    void request_stop();
    bool is_checking() const;

    QTableWidget* table() const { return table_; }
    QLabel* check_result() const { return result_; }
    QProgressBar* check_progress() const { return progress_; }
    QPushButton* check_button() const { return check_; }
    QLabel* loading_label() const { return loading_label_; }

signals:
    // From the check's thread, delivered on the window's; what they tell is
    // handed over under check_mutex_, not in the signal.
    void check_advanced();
    void check_finished();
    // From the loading thread: the history read is waiting in loaded_.
    void history_loaded();
    // The table shows a history just read.
    void history_shown();

private:
    void start_loading();
    void show_loaded();
    void show_history(const OffloadHistory& history);
    void wait_for_loading();
    const OffloadSummary* selected() const;
    QString no_convert_of(const OffloadSummary& record) const;
    void fill_row(int row, const OffloadSummary& record);
    void open_or_say(const QString& path);
    bool files_to_check(const OffloadSummary& record, std::vector<RecordCheck::Listed>& files);
    void start_check(bool from_catalog, const std::vector<RecordCheck::Listed>& files,
                     const QString& checksums, const QString& no_convert);
    void show_file_in_check();
    void show_outcome();
    void wait_for_check();

    QString folder_;
    Timing::Duration catalog_wait_;
    QList<OffloadSummary> records_;
    UrlOpener open_url_;
    QTableWidget* table_ = nullptr;
    QPushButton* open_folder_ = nullptr;
    QPushButton* open_record_ = nullptr;
    QPushButton* check_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* result_ = nullptr;
    QLabel* loading_label_ = nullptr;

    bool loading_ = false;   // a reading started and not yet shown
    std::unique_ptr<QThread> load_thread_;
    std::shared_ptr<StopSignal> load_stop_;   // one per reading
    bool reload_wanted_ = false;
    std::mutex load_mutex_;
    OffloadHistory loaded_;   // guarded by load_mutex_

    std::unique_ptr<QThread> check_thread_;
    std::atomic<bool> stop_{false};
    std::mutex check_mutex_;
    // Guarded by check_mutex_: the file in check and the outcome.
    int check_index_ = 0;
    int check_total_ = 0;
    QString check_path_;
    RecordCheck::Outcome outcome_;
};
