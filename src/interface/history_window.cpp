#include "history_window.h"

#include "platform/diagnostics.h"
#include "status_text.h"
#include "transfer_figures.h"
#include "velm_tarrow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace {

// How many names of missing or changed files the result line spells out.
constexpr int NAMES_SHOWN = 5;
// No column is wider than this at the default font (in average characters):
// longer cells are shortened in the middle, whole in their tool tip.
constexpr int WIDEST_COLUMN_CHARS = 36;

enum Column { Start, Drive, Label, Copied, Present, Beside, Unreadable, Bytes, Duration, Result, Replicas, NoConvert, Columns };

const QString NONE = QStringLiteral("—");

// A negative count is shown as a dash, which keeps it apart from a real 0.
QString count_text(int count)
{
    return count < 0 ? NONE : QLocale().toString(count);
}

QString size_text(qint64 bytes)
{
    return bytes < 0 ? NONE : TransferFigures::size(bytes);
}

// The record's "12.345 s, 45.6 MB/s" (machine-readable, English) as the
// user's language says it.
QString duration_text(const OffloadSummary& record)
{
    // Only a number at the very start followed by " s" is read; a duration in any other form is
    // shown as it was written.
    static const QRegularExpression seconds_pattern(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?) s"));
    const QRegularExpressionMatch match = seconds_pattern.match(record.duration);
    if (!match.hasMatch())
        return record.duration.isEmpty() ? NONE : record.duration;
    const double seconds = match.captured(1).toDouble();
    const QLocale locale;
    // Below a minute one decimal is kept, so 12.345 reads as 12.3 s; from 60 on the fraction is
    // dropped, so 75.9 reads as 1 min 15 s.
    QString text = seconds < 60
        ? HistoryWindow::tr("%1 s").arg(locale.toString(seconds, 'f', 1))
        : HistoryWindow::tr("%1 min %2 s").arg(locale.toString(qint64(seconds) / 60), locale.toString(qint64(seconds) % 60));
    // The speed is worked out from the byte count, not taken from the record's text. The test
    // keeps out a division by zero and a negative byte count.
    if (seconds > 0 && record.bytes_copied > 0)
        text += QStringLiteral(", ") + TransferFigures::speed(double(record.bytes_copied) / seconds);
    return text;
}

// The result in a word; the record's own reason (English, as written) is
// its tool tip.
QString result_text(const OffloadSummary& record)
{
    if (record.result == QLatin1String("green"))
        return HistoryWindow::tr("Complete");
    // This prefix must be tried before the plain "error: ", which it also begins with, or a
    // stopped offload would read as an error. A result that fits none of the tests, an empty one
    // included, ends as "Cut short".
    if (record.result.startsWith(QLatin1String("error: Stopped before the end")))
        return HistoryWindow::tr("Stopped before the end");
    if (record.result.startsWith(QLatin1String("error: ")))
        return HistoryWindow::tr("Error");
    if (record.result.startsWith(QLatin1String("unfinished")))
        return HistoryWindow::tr("Unfinished: the program ended first");
    return HistoryWindow::tr("Cut short");
}

QString result_tool_tip(const OffloadSummary& record)
{
    if (!record.result.startsWith(QLatin1String("error: ")))
        return result_text(record);
    // The 7 is the length of "error: ", so "error: disk full" gives "disk full". A stopped offload
    // comes here too and shows its reason as recorded.
    return HistoryWindow::tr("Error, as the record says: %1").arg(diagnostics::escaped(record.result.mid(7)));
}

// Where the insertion stands at its replicas, in a few words; the engine's
// own words on a failure are the tool tip.
QString replica_text(const ReplicaState& state)
{
    switch (state.kind) {
    case ReplicaState::Kind::verified:
        return HistoryWindow::tr("Verified");
    case ReplicaState::Kind::waiting:
        if (state.verified == state.files)
            return HistoryWindow::tr("Waiting: the record");
        return HistoryWindow::tr("Waiting: %1 of %2 files verified")
            .arg(QLocale().toString(state.verified), QLocale().toString(state.files));
    case ReplicaState::Kind::failed:
        return HistoryWindow::tr("Failed: %1").arg(StatusText::replica_fault(state.fault));
    case ReplicaState::Kind::none:
        break;
    }
    return NONE;
}

QString replica_tool_tip(const ReplicaState& state)
{
    if (state.kind != ReplicaState::Kind::failed || state.fault.detail.isEmpty())
        return replica_text(state);
    return HistoryWindow::tr("%1 (%2 of %3 files verified). The storage said: %4")
        .arg(replica_text(state), QLocale().toString(state.verified), QLocale().toString(state.files),
             diagnostics::escaped(state.fault.detail));
}

// Seven paths give the first five and " and 2 more". Each path is escaped, so a line break in a
// file name cannot pass for a new line of the result.
QString names(const QStringList& paths)
{
    QStringList shown = paths.mid(0, NAMES_SHOWN);
    for (QString& path : shown)
        path = diagnostics::escaped(path);
    QString text = shown.join(QStringLiteral(", "));
    if (paths.size() > NAMES_SHOWN)
        text += HistoryWindow::tr(" and %1 more").arg(paths.size() - NAMES_SHOWN);
    return text;
}

}  // namespace

HistoryWindow::HistoryWindow(const QString& records_folder, QWidget* parent, Timing::Duration catalog_wait)
    : QDialog(parent), folder_(records_folder), catalog_wait_(catalog_wait), open_url_(&QDesktopServices::openUrl)
{
    setWindowTitle(tr("Offload history"));
    setWindowFlag(Qt::Window);
    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("records"));
    table_->setColumnCount(Columns);
    // The counts come before the result and the folder, so that a long
    // cell never pushes them out of sight.
    table_->setHorizontalHeaderLabels({tr("Start"), tr("Drive"), tr("Label"), tr("Copied"), tr("Present"),
                                       tr("Beside"), tr("Unreadable"), tr("Bytes copied"), tr("Duration"),
                                       tr("Result"), tr("Replicas"), tr("NoConvert")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);

    open_folder_ = new QPushButton(tr("Open folder"), this);
    open_record_ = new QPushButton(tr("Open record"), this);
    check_ = new QPushButton(tr("Check"), this);
    progress_ = new QProgressBar(this);
    progress_->hide();
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("check_result"));
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    loading_label_ = new QLabel(tr("Reading the offload history…"), this);
    loading_label_->setObjectName(QStringLiteral("loading"));
    loading_label_->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_folder_);
    buttons->addWidget(open_record_);
    buttons->addWidget(check_);
    buttons->addStretch();
    auto* column = new QVBoxLayout(this);
    column->addWidget(loading_label_);
    column->addWidget(table_);
    column->addLayout(buttons);
    column->addWidget(progress_);
    column->addWidget(result_);
    resize(760, 360);

    connect(open_folder_, &QPushButton::clicked, this, &HistoryWindow::open_folder);
    connect(open_record_, &QPushButton::clicked, this, &HistoryWindow::open_record);
    connect(check_, &QPushButton::clicked, this, &HistoryWindow::check_selected);
    connect(this, &HistoryWindow::check_advanced, this, &HistoryWindow::show_file_in_check,
            Qt::QueuedConnection);
    connect(this, &HistoryWindow::check_finished, this, &HistoryWindow::show_outcome, Qt::QueuedConnection);
    connect(this, &HistoryWindow::history_loaded, this, &HistoryWindow::show_loaded, Qt::QueuedConnection);
    reload();
}

HistoryWindow::~HistoryWindow()
{
    request_stop();
    wait_for_loading();
    wait_for_check();
}

void HistoryWindow::reload()
{
    if (is_loading())
        reload_wanted_ = true;   // what it reads may be older than this call
    else
        start_loading();
}

bool HistoryWindow::is_loading() const
{
    return loading_;
}

void HistoryWindow::start_loading()
{
    wait_for_loading();   // a finished thread of the last reading
    reload_wanted_ = false;
    loading_ = true;
    loading_label_->show();
    load_stop_ = std::make_shared<StopSignal>();
    load_thread_.reset(QThread::create([this, folder = folder_, wait = catalog_wait_, stop = load_stop_] {
        OffloadHistory history = read_offload_history(folder, wait, stop.get());
        if (history.stopped)
            return;   // the window is going
        {
            std::lock_guard<std::mutex> lock(load_mutex_);
            loaded_ = std::move(history);
        }
        emit history_loaded();
    }));
    load_thread_->start();
}

void HistoryWindow::wait_for_loading()
{
    if (load_thread_)
        load_thread_->wait();
    load_thread_.reset();
}

void HistoryWindow::show_loaded()
{
    OffloadHistory history;
    {
        std::lock_guard<std::mutex> lock(load_mutex_);
        history = std::move(loaded_);
        loaded_ = OffloadHistory{};
    }
    loading_ = false;
    show_history(history);
    if (reload_wanted_)
        start_loading();
    else
        loading_label_->hide();
    emit history_shown();
}

void HistoryWindow::show_history(const OffloadHistory& history)
{
    records_ = history.records;
    if (!history.catalog_error.isEmpty()) {
        diagnostics::print_line(QStringLiteral("The offload catalog cannot be read (%1); the history shows the text records")
                                    .arg(history.catalog_error));
        result_->setText(tr("The offload catalog cannot be read (%1): the history shows the text records.")
                             .arg(diagnostics::escaped(history.catalog_error)));
    }
    if (!history.replica_error.isEmpty())
        diagnostics::print_line(QStringLiteral("The replica queue cannot be read (%1); the history shows no replica states")
                                    .arg(history.replica_error));
    if (!history.replica_error.isEmpty() && history.catalog_error.isEmpty())
        result_->setText(tr("The replica queue cannot be read (%1): the replicas' states are not shown.")
                             .arg(diagnostics::escaped(history.replica_error)));
    table_->setRowCount(records_.size());
    for (int row = 0; row < records_.size(); ++row)
        fill_row(row, records_[row]);
    table_->resizeColumnsToContents();
    const int widest = fontMetrics().averageCharWidth() * WIDEST_COLUMN_CHARS;
    for (int column = 0; column < Columns; ++column) {
        table_->setColumnWidth(column, qMin(table_->columnWidth(column), widest));
        if (QTableWidgetItem* header = table_->horizontalHeaderItem(column))
            header->setToolTip(header->text());
    }
    if (!records_.isEmpty())
        table_->selectRow(0);
}

void HistoryWindow::fill_row(int row, const OffloadSummary& record)
{
    const QStringList cells = {
        record.started.isValid() ? record.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 : NONE,
        diagnostics::escaped(record.drive),
        diagnostics::escaped(record.label),
        count_text(record.copied),
        count_text(record.present),
        count_text(record.beside),
        count_text(record.unreadable),
        size_text(record.bytes_copied),
        duration_text(record),
        result_text(record),
        replica_text(record.replica),
        record.no_convert.isEmpty() ? NONE : diagnostics::escaped(record.no_convert),
    };
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        // Tool tips of items are plain unless marked up; names are escaped.
        item->setToolTip(column == Result     ? result_tool_tip(record)
                         : column == Replicas ? replica_tool_tip(record.replica)
                                              : cells[column]);
        table_->setItem(row, column, item);
    }
}

void HistoryWindow::set_url_opener(UrlOpener opener)
{
    // The opener must be callable, since open_or_say() calls it without testing it first.
    open_url_ = std::move(opener);
}

const OffloadSummary* HistoryWindow::selected() const
{
    const int row = table_->currentRow();
    // currentRow() is -1 when no cell is current. The pointer leads into records_ and must not be
    // kept across a reload().
    return row >= 0 && row < records_.size() ? &records_[row] : nullptr;
}

QString HistoryWindow::no_convert_of(const OffloadSummary& record) const
{
    // A record that names no folder falls back on what get_no_convert() gives at this moment, so
    // opening and checking still have a folder to try.
    return record.no_convert.isEmpty() ? Velm_Tarrow::get_no_convert() : record.no_convert;
}

void HistoryWindow::open_folder()
{
    const OffloadSummary* record = selected();
    // With no record selected the button still works, on the folder from get_no_convert(); an
    // empty path is passed over silently.
    const QString folder = record ? no_convert_of(*record) : Velm_Tarrow::get_no_convert();
    if (!folder.isEmpty())
        open_or_say(folder);
}

void HistoryWindow::open_record()
{
    if (const OffloadSummary* record = selected())
        open_or_say(record->path);
}

// Nothing to open it with is said in the window, not only on standard error.
void HistoryWindow::open_or_say(const QString& path)
{
    // fromLocalFile() keeps characters such as '#' and '%' as part of the name, where parsing the
    // bare path as a URL would take them for syntax.
    if (open_url_(QUrl::fromLocalFile(path)))
        return;
    diagnostics::print_line(QStringLiteral("Nothing opens %1 (install xdg-utils)").arg(path));
    result_->setText(tr("No program opens folders and files on this desktop (install xdg-utils): %1")
                         .arg(diagnostics::escaped(path)));
}

void HistoryWindow::check_selected()
{
    const OffloadSummary* record = selected();
    // One check at a time: a call made while one is running is dropped, as the members for
    // progress and outcome hold only one.
    if (!record || is_checking())
        return;
    // Said plainly rather than as a check of nothing.
    const QString folder = no_convert_of(*record);
    // An empty path or a plain file of that name fails this test as well.
    if (!QFileInfo(folder).isDir()) {
        result_->setText(tr("The NoConvert folder of this offload does not exist (a disk not mounted?): %1")
                             .arg(diagnostics::escaped(folder)));
        return;
    }
    std::vector<RecordCheck::Listed> files;
    if (!files_to_check(*record, files))
        return;
    // An insertion of 0 or more marks a catalog row, checked by the files just read. Below 0 it is
    // a text record: files is still empty and the path of its checksums list is used.
    start_check(record->insertion >= 0, files, record->checksums, folder);
}

// The catalog's files of a catalog row; a text record's are read from its
// list by the check itself. False when there is nothing to check against
// (said in the window).
bool HistoryWindow::files_to_check(const OffloadSummary& record, std::vector<RecordCheck::Listed>& files)
{
    if (record.insertion < 0) {
        if (!record.checksums.isEmpty() && QFileInfo::exists(record.checksums))
            return true;
        result_->setText(tr("This offload has no SHA-256 list: there is nothing to check against."));
        return false;
    }
    QString error;
    // Read on the window's thread before the worker starts, so the window can be held up here for
    // as long as the catalog wait allows.
    if (read_catalog_files(folder_, record.insertion, catalog_wait_, files, error))
        return true;
    diagnostics::print_line(QStringLiteral("The offload catalog cannot be read (%1); nothing checked").arg(error));
    result_->setText(tr("The offload catalog cannot be read (%1): nothing was checked.")
                         .arg(diagnostics::escaped(error)));
    return false;
}

void HistoryWindow::start_check(bool from_catalog, const std::vector<RecordCheck::Listed>& files,
                                const QString& checksums, const QString& no_convert)
{
    wait_for_check();   // a finished thread of the last check
    // Cleared only after the old thread has ended. A request left over from the last check would
    // make the first progress report of this one answer "stop".
    stop_ = false;
    // The button stays off until show_outcome() turns it on, so check_finished has to follow every
    // start.
    check_->setEnabled(false);
    progress_->setValue(0);
    progress_->show();
    result_->setText(tr("Checking…"));
    // The list and the paths are captured by value, because the caller's locals are gone, and the
    // selected record may be replaced, while the thread still runs.
    check_thread_.reset(QThread::create([this, files, from_catalog, checksums, no_convert] {
        const RecordCheck::Progress progress = [this](int index, int total, const QString& path) {
            {
                std::lock_guard<std::mutex> lock(check_mutex_);
                check_index_ = index;
                check_total_ = total;
                check_path_ = path;
            }
            // Emitted after the lock is released. If signals pile up, each slot call reads the
            // latest values, so a slow window skips files rather than falling behind.
            emit check_advanced();
            // The worker looks at stop_ only here, so a request takes effect at the next progress
            // report, not in between.
            return !stop_;
        };
        RecordCheck::Outcome outcome = from_catalog ? RecordCheck::run(files, no_convert, progress)
                                                    : RecordCheck::run(checksums, no_convert, progress);
        {
            // The outcome is stored before check_finished is emitted, so show_outcome() finds it
            // complete.
            std::lock_guard<std::mutex> lock(check_mutex_);
            outcome_ = std::move(outcome);
        }
        emit check_finished();
    }));
    check_thread_->start();
}

void HistoryWindow::request_stop()
{
    stop_ = true;
    if (load_stop_)
        load_stop_->raise();
}

bool HistoryWindow::is_checking() const
{
    // A finished thread object is kept until the next check or the destructor, so its mere
    // existence does not mean a check is running.
    return check_thread_ && !check_thread_->isFinished();
}

void HistoryWindow::wait_for_check()
{
    // Blocks until the thread has ended; with no thread it does nothing. The wait must precede the
    // reset, as destroying a QThread that still runs aborts the program.
    if (check_thread_)
        check_thread_->wait();
    check_thread_.reset();
}

void HistoryWindow::show_file_in_check()
{
    int index = 0;
    int total = 0;
    QString path;
    {
        // The values are copied out together, so they belong to one report, and the lock is not
        // held while widgets are updated.
        std::lock_guard<std::mutex> lock(check_mutex_);
        index = check_index_;
        total = check_total_;
        path = check_path_;
    }
    // A maximum of 0 would turn the bar into a busy indicator, hence at least 1.
    progress_->setMaximum(qMax(total, 1));
    progress_->setValue(index);
    // index counts from 0: the first of 10 files reads "Checking 1 of 10" with the bar at 0. The
    // path is filled in last, so a "%1" in a file name is not taken for a placeholder.
    result_->setText(tr("Checking %1 of %2: %3").arg(index + 1).arg(total).arg(diagnostics::escaped(path)));
}

void HistoryWindow::show_outcome()
{
    RecordCheck::Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(check_mutex_);
        outcome = outcome_;
    }
    check_->setEnabled(true);
    progress_->setMaximum(qMax(outcome.total, 1));
    progress_->setValue(outcome.checked);
    QStringList lines;
    // At most one of these headlines is shown, the first that fits. The lists below are added
    // regardless: a check stopped after 40 of 100 files with 2 missing gives two lines.
    if (!outcome.error.isEmpty())
        lines << tr("The SHA-256 list cannot be read: %1").arg(outcome.error);
    else if (outcome.stopped)
        lines << tr("Check stopped after %1 of %2 files.").arg(outcome.checked).arg(outcome.total);
    else if (outcome.total == 0)
        lines << tr("The SHA-256 list of this offload names no file: there is nothing to check.");
    else if (outcome.all_same())
        lines << tr("All %1 files are in NoConvert and unchanged.").arg(QLocale().toString(outcome.total));
    if (!outcome.missing.isEmpty())
        lines << tr("Missing (%1): %2").arg(outcome.missing.size()).arg(names(outcome.missing));
    if (!outcome.changed.isEmpty())
        lines << tr("Changed (%1): %2").arg(outcome.changed.size()).arg(names(outcome.changed));
    if (!outcome.unreadable.isEmpty())
        lines << tr("Unreadable (%1): %2").arg(outcome.unreadable.size()).arg(names(outcome.unreadable));
    result_->setText(lines.join(QLatin1Char('\n')));
}
