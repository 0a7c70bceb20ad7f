#include "history_window.h"

#include "platform/diagnostics.h"
#include "velm_tarrow.h"

#include <QDesktopServices>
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

QString count_text(int count)
{
    return count < 0 ? QStringLiteral("—") : QString::number(count);
}

QString megabytes(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("—");
    return HistoryWindow::tr("%1 MB").arg(QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1));
}

QString result_text(const OffloadSummary& record)
{
    if (record.result == QLatin1String("green"))
        return HistoryWindow::tr("Complete");
    if (record.result.startsWith(QLatin1String("error: ")))
        return HistoryWindow::tr("Error: %1").arg(record.result.mid(7));
    if (record.result.startsWith(QLatin1String("unfinished")))
        return HistoryWindow::tr("Unfinished: the program ended first");
    return HistoryWindow::tr("Cut short");
}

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

HistoryWindow::HistoryWindow(const QString& records_folder, QWidget* parent)
    : QDialog(parent), folder_(records_folder), open_url_(&QDesktopServices::openUrl)
{
    setWindowTitle(tr("Offload history"));
    setWindowFlag(Qt::Window);
    table_ = new QTableWidget(this);
    table_->setObjectName(QStringLiteral("records"));
    table_->setColumnCount(10);
    table_->setHorizontalHeaderLabels({tr("Start"), tr("Drive"), tr("Label"), tr("Result"), tr("Copied"),
                                       tr("Present"), tr("Beside"), tr("Unreadable"), tr("Bytes copied"),
                                       tr("Duration")});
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

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(open_folder_);
    buttons->addWidget(open_record_);
    buttons->addWidget(check_);
    buttons->addStretch();
    auto* column = new QVBoxLayout(this);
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
    reload();
}

HistoryWindow::~HistoryWindow()
{
    request_stop();
    wait_for_check();
}

void HistoryWindow::reload()
{
    records_ = read_offload_records(folder_);
    table_->setRowCount(records_.size());
    for (int row = 0; row < records_.size(); ++row)
        fill_row(row, records_[row]);
    table_->resizeColumnsToContents();
    if (!records_.isEmpty())
        table_->selectRow(0);
}

void HistoryWindow::fill_row(int row, const OffloadSummary& record)
{
    const QStringList cells = {
        record.started.isValid() ? record.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 : QStringLiteral("—"),
        diagnostics::escaped(record.drive),
        diagnostics::escaped(record.label),
        result_text(record),
        count_text(record.copied),
        count_text(record.present),
        count_text(record.beside),
        count_text(record.unreadable),
        megabytes(record.bytes_copied),
        record.duration.isEmpty() ? QStringLiteral("—") : record.duration,
    };
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setToolTip(cells[column]);   // tool tips of items are plain unless marked up; names are escaped
        table_->setItem(row, column, item);
    }
}

void HistoryWindow::set_url_opener(UrlOpener opener)
{
    open_url_ = std::move(opener);
}

const OffloadSummary* HistoryWindow::selected() const
{
    const int row = table_->currentRow();
    return row >= 0 && row < records_.size() ? &records_[row] : nullptr;
}

QString HistoryWindow::no_convert_of(const OffloadSummary& record) const
{
    return record.no_convert.isEmpty() ? Velm_Tarrow::get_no_convert() : record.no_convert;
}

void HistoryWindow::open_folder()
{
    const OffloadSummary* record = selected();
    const QString folder = record ? no_convert_of(*record) : Velm_Tarrow::get_no_convert();
    if (!folder.isEmpty())
        open_url_(QUrl::fromLocalFile(folder));
}

void HistoryWindow::open_record()
{
    if (const OffloadSummary* record = selected())
        open_url_(QUrl::fromLocalFile(record->path));
}

void HistoryWindow::check_selected()
{
    const OffloadSummary* record = selected();
    if (!record || is_checking())
        return;
    wait_for_check();   // a finished thread of the last check
    stop_ = false;
    check_->setEnabled(false);
    progress_->setValue(0);
    progress_->show();
    result_->setText(tr("Checking…"));
    const QString checksums = record->checksums;
    const QString no_convert = no_convert_of(*record);
    check_thread_.reset(QThread::create([this, checksums, no_convert] {
        RecordCheck::Outcome outcome =
            RecordCheck::run(checksums, no_convert, [this](int index, int total, const QString& path) {
                {
                    std::lock_guard<std::mutex> lock(check_mutex_);
                    check_index_ = index;
                    check_total_ = total;
                    check_path_ = path;
                }
                emit check_advanced();
                return !stop_;
            });
        {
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
}

bool HistoryWindow::is_checking() const
{
    return check_thread_ && !check_thread_->isFinished();
}

void HistoryWindow::wait_for_check()
{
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
        std::lock_guard<std::mutex> lock(check_mutex_);
        index = check_index_;
        total = check_total_;
        path = check_path_;
    }
    progress_->setMaximum(qMax(total, 1));
    progress_->setValue(index);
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
    if (!outcome.error.isEmpty())
        lines << tr("The SHA-256 list cannot be read: %1").arg(outcome.error);
    else if (outcome.stopped)
        lines << tr("Check stopped after %1 of %2 files.").arg(outcome.checked).arg(outcome.total);
    else if (outcome.all_same())
        lines << tr("All %1 files are in NoConvert and unchanged.").arg(outcome.total);
    if (!outcome.missing.isEmpty())
        lines << tr("Missing (%1): %2").arg(outcome.missing.size()).arg(names(outcome.missing));
    if (!outcome.changed.isEmpty())
        lines << tr("Changed (%1): %2").arg(outcome.changed.size()).arg(names(outcome.changed));
    if (!outcome.unreadable.isEmpty())
        lines << tr("Unreadable (%1): %2").arg(outcome.unreadable.size()).arg(names(outcome.unreadable));
    result_->setText(lines.join(QLatin1Char('\n')));
}
