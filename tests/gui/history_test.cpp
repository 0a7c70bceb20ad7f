// The history of offloads: the records listed and an insertion re-checked.
#include "history_window.h"
#include "record_check.h"
#include "record_list.h"

#include "copy/catalog.h"
#include "copy/sqlite_db.h"
#include "platform/timing.h"
#include "replica/replica_queue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString cell(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// The window reads its history on a thread: waits until it shows it.
bool shown(const HistoryWindow& history)
{
    return QTest::qWaitFor([&] { return !history.is_loading(); }, 30000);
}

}  // namespace

// Three records as the copy core writes them: a finished one of today's
// format, an older one and one cut short by a crash; NoConvert holds the
// finished one's files, one changed and one gone since.
class HistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const QByteArray same = "same bytes", original = "original bytes";
        write(no_convert() + "/DCIM/same.bin", same);
        write(no_convert() + "/DCIM/changed.bin", "changed bytes!");
        write(no_convert() + "/DCIM/with\\backslash.bin", same);
        const QByteArray line = QByteArray("copied-and-verified\t10\t1765791234123456789\t") + sha256(same);
        write(record("2026-12-15_11-20-03.txt"),
              "Velm Tarrow offload record\n"
              "drive: /media/user/<b>UNIT</b>\n"
              "label: UNIT\n"
              "no-convert: " + no_convert().toUtf8() + "\n"
              "started: 2026-12-15T11:20:03.123+01:00\n"
              "read-back: yes\n"
              "files (what happened, size, modified, SHA-256, path in NoConvert, path on the drive where it differs):\n"
              + line + "\tDCIM/same.bin\n"
              "present\t2000\t1765791234123456789\t" + sha256(original) + "\tDCIM/changed.bin\n"
              "copied-and-verified\t9\t1765791234123456789\t" + sha256(original) + "\tDCIM/gone.bin\n"
              "ended: 2026-12-15T11:21:03.456+01:00\n"
              "result: green\n"
              "files: 10 copied, 3 present, 1 beside, 0 unreadable\n"
              "bytes: 2097152 copied, 7890 present\n"
              "duration: 12.345 s, 45.6 MB/s\n");
        write(record("2026-12-15_11-20-03.sha256"),
              sha256(same) + "  DCIM/same.bin\n" + sha256(original) + "  DCIM/changed.bin\n"
              + sha256(original) + "  DCIM/gone.bin\n" + "\\" + sha256(same)
              + "  DCIM/with\\\\backslash.bin\n");
        write(record("2026-12-14_09-00-00.txt"),
              "Velm Tarrow offload record\n"
              "drive: /media/user/OLD\n"
              "no-convert: " + no_convert().toUtf8() + "\n"
              "started: 2026-12-14T09:00:00.000+01:00\n"
              "files (what happened, size, SHA-256, path in NoConvert):\n"
              "ended: 2026-12-14T09:01:00.000+01:00\n"
              "result: error: cannot copy DCIM/x.bin: No space left on device\n"
              "copied: 5 files, 5000 bytes\n"
              "skipped, same size: 2 files, 100 bytes\n");
        write(record("2026-12-16_08-00-00.txt"),
              "Velm Tarrow offload record\n"
              "drive: /media/user/CRASH\n"
              "no-convert: " + no_convert().toUtf8() + "\n"
              "started: 2026-12-16T08:00:00.000+01:00\n"
              "read-back: yes\n"
              "files (what happened, size, modified, SHA-256, path in NoConvert, path on the drive where it differs):\n"
              + line + "\tDCIM/a.bin\n" + line + "\tDCIM/b (2).bin\tDCIM/b.bin\n"
              "unreadable\t-\t-\t-\t-\tDCIM/bad.bin\tInput/output error\n"
              "result: unfinished (the program ended before this insertion did)\n");
    }

    QString no_convert() const { return dir_.filePath("Zendra/NoConvert"); }
    QString records() const { return dir_.filePath("offloads"); }
    QString record(const QString& name) const { return records() + "/" + name; }

    QTemporaryDir dir_;
};

TEST_F(HistoryTest, ListsTheRecordsNewestFirstWithWhatEachSays)
{
    HistoryWindow history(records());
    ASSERT_TRUE(shown(history));
    const QTableWidget* table = history.table();
    // No catalog before: opening the history made it and imported the records.
    EXPECT_TRUE(QFile::exists(Catalog::path_beside(records())));
    ASSERT_EQ(table->rowCount(), 3);
    // start, drive, label, copied, present, beside, unreadable, bytes, duration, result, replicas, NoConvert.
    // The two records of today's format come from the catalog, which imported
    // them: its counts are its file rows' (not the hand-written summary
    // line), it keeps no unreadable files, and the duration is from start to
    // end. The older format stays a text record.
    const std::vector<std::vector<QString>> rows = {
        {"/media/user/CRASH", "", "2", "0", "1", QStringLiteral("—"), QStringLiteral("20 байты"), QStringLiteral("—"),
         QStringLiteral("Не завершено: программа закрылась раньше"), QStringLiteral("—"), no_convert()},
        {"/media/user/<b>UNIT</b>", "UNIT", "2", "1", "0", QStringLiteral("—"), QStringLiteral("19 байты"),
         QStringLiteral("1 мин 0 с, 0 байты/с"), QStringLiteral("Завершено"), QStringLiteral("—"), no_convert()},
        {"/media/user/OLD", "", "5", "2", "0", "0", QStringLiteral("4,9 кБ"), QStringLiteral("—"),
         QStringLiteral("Ошибка"), QStringLiteral("—"), no_convert()},
    };
    for (int row = 0; row < 3; ++row) {
        for (int column = 1; column < 12; ++column)
            EXPECT_EQ(cell(table, row, column).toStdString(), rows[row][column - 1].toStdString())
                << "row " << row << ", column " << column;
    }
    // The record's own reason stays whole in the result's tool tip.
    EXPECT_EQ(table->item(2, 9)->toolTip(),
              QStringLiteral("Ошибка; в записи сказано: cannot copy DCIM/x.bin: No space left on device"));
    // No column is wider than its cap; each cell's whole text is its tool tip.
    for (int column = 0; column < 12; ++column) {
        EXPECT_LE(table->columnWidth(column), history.fontMetrics().averageCharWidth() * 36) << column;
        EXPECT_FALSE(table->horizontalHeaderItem(column)->toolTip().isEmpty()) << column;
    }
    EXPECT_EQ(cell(table, 1, 0), QDateTime::fromString("2026-12-15T11:20:03.123+01:00", Qt::ISODateWithMs)
                                     .toLocalTime()
                                     .toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(table->currentRow(), 0);
}

TEST_F(HistoryTest, CheckReportsTheMissingAndTheChangedFiles)
{
    HistoryWindow history(records());
    ASSERT_TRUE(shown(history));
    history.table()->selectRow(1);
    history.check_button()->click();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((history.is_checking() || !history.check_button()->isEnabled())
           && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const QString result = history.check_result()->text();
    EXPECT_TRUE(result.contains(QStringLiteral("Отсутствуют (1): DCIM/gone.bin"))) << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("Изменены (1): DCIM/changed.bin"))) << result.toStdString();
    EXPECT_FALSE(result.contains("same.bin")) << result.toStdString();
    EXPECT_FALSE(result.contains("backslash")) << result.toStdString();
    // The catalog's three files; the list's fourth line is in no record.
    EXPECT_EQ(history.check_progress()->value(), 3);
}

// A check that cannot check says so, instead of "all files are in place".
TEST_F(HistoryTest, ACheckOfAMissingNoConvertOrListSaysSoPlainly)
{
    HistoryWindow history(records());
    ASSERT_TRUE(shown(history));
    history.table()->selectRow(1);
    ASSERT_TRUE(QDir(no_convert()).removeRecursively());
    history.check_button()->click();
    EXPECT_FALSE(history.is_checking());
    EXPECT_TRUE(history.check_result()->text().startsWith(QStringLiteral("Папки NoConvert этой выгрузки нет")))
        << history.check_result()->text().toStdString();

    // The older record, which the catalog does not hold, has no list.
    ASSERT_TRUE(QDir().mkpath(no_convert()));
    history.table()->selectRow(2);
    history.check_button()->click();
    EXPECT_FALSE(history.is_checking());
    EXPECT_EQ(history.check_result()->text(),
              QStringLiteral("У этой выгрузки нет списка SHA-256: проверять не с чем."));
}

TEST_F(HistoryTest, NothingToOpenWithIsSaidInTheWindow)
{
    HistoryWindow history(records());
    ASSERT_TRUE(shown(history));
    history.set_url_opener([](const QUrl&) { return false; });
    history.table()->selectRow(1);
    history.open_folder();
    EXPECT_TRUE(history.check_result()->text().contains(QStringLiteral("установите xdg-utils")))
        << history.check_result()->text().toStdString();
}

TEST_F(HistoryTest, OpensTheInsertionsNoConvertAndItsRecord)
{
    HistoryWindow history(records());
    ASSERT_TRUE(shown(history));
    std::vector<QUrl> opened;
    history.set_url_opener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    history.table()->selectRow(1);
    history.open_folder();
    history.open_record();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(no_convert()));
    EXPECT_EQ(opened[1], QUrl::fromLocalFile(record("2026-12-15_11-20-03.txt")));
}

TEST(RecordCheckTest, ReadsTheLinesOfAChecksumList)
{
    const QString hash(64, QChar('a'));
    struct Case {
        QString line;
        bool valid;
        QString path;
    };
    const std::vector<Case> cases = {
        {hash + "  DCIM/a.mp4", true, "DCIM/a.mp4"},
        {hash + " *DCIM/binary mode.mp4", true, "DCIM/binary mode.mp4"},
        {"\\" + hash + "  DCIM/back\\\\slash\\nnew line\\rreturn", true, "DCIM/back\\slash\nnew line\rreturn"},
        {hash + "  DCIM/not\\\\escaped", true, "DCIM/not\\\\escaped"},   // no leading backslash: taken as is
        {hash.left(63) + "  short.mp4", false, {}},
        {QString(64, QChar('g')) + "  not-hex.mp4", false, {}},
        {hash + " single-space.mp4", false, {}},
        {QString(), false, {}},
    };
    for (const Case& c : cases) {
        QByteArray parsed_hash;
        QString path;
        EXPECT_EQ(RecordCheck::parse_line(c.line, parsed_hash, path), c.valid) << c.line.toStdString();
        if (c.valid) {
            EXPECT_EQ(path.toStdString(), c.path.toStdString());
            EXPECT_EQ(parsed_hash, hash.toLatin1());
        }
    }
}

TEST_F(HistoryTest, ACheckStopsWhenAskedAndSaysHowFarItGot)
{
    int calls = 0;
    const RecordCheck::Outcome outcome =
        RecordCheck::run(record("2026-12-15_11-20-03.sha256"), no_convert(), [&](int, int, const QString&) {
            return ++calls < 3;   // stops within the second file
        });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.total, 4);
    EXPECT_EQ(outcome.checked, 1);
    EXPECT_FALSE(outcome.all_same());
}

// The history from the offload catalog beside the records' folder: real
// files in NoConvert, a real catalog written through its own calls.
class CatalogHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(records()));
        write(no_convert() + "/DCIM/a.bin", original_);
        write(no_convert() + "/DCIM/b (2).bin", original_);
    }

    // One finished insertion of `files`, its text record and list written
    // as the copy core writes them (only their names matter here).
    std::int64_t insertion(const QString& name, const QByteArray& started, const std::vector<CopiedFile>& files)
    {
        Catalog catalog(Catalog::path_beside(records()), records(), std::chrono::milliseconds(1000));
        const QString record = records() + "/" + name + ".txt";
        write(record, "Velm Tarrow offload record\n");
        QByteArray list;
        for (const CopiedFile& file : files)
            list += QByteArray::fromStdString(file.sha256) + "  " + QByteArray::fromStdString(file.stored) + "\n";
        write(records() + "/" + name + ".sha256", list);
        const std::int64_t id = catalog.begin_insertion(
            {"/media/user/UNIT", QFile::encodeName(no_convert()), "UNIT", "u-1", started, record});
        catalog.add_files(id, QFile::encodeName(no_convert()), "uuid u-1", files);
        catalog.end_insertion(id, started.left(17) + "30.000+00:00", "green");
        return id;
    }

    CopiedFile file(const std::string& stored, const std::string& route, CopiedFile::Outcome outcome) const
    {
        return {stored, route, std::uint64_t(original_.size()), 1, sha256(original_).toStdString(), outcome};
    }

    QString no_convert() const { return dir_.filePath("NoConvert"); }
    QString records() const { return dir_.filePath("velm-tarrow/offloads"); }

    const QByteArray original_ = "original bytes";
    QTemporaryDir dir_;
};

TEST_F(CatalogHistoryTest, ListsTheCatalogsInsertionsLatestFirstEvenWithoutTheirTextRecord)
{
    using O = CopiedFile::Outcome;
    insertion("2026-12-15_10-00-00", "2026-12-15T10:00:00.000+00:00", {file("DCIM/a.bin", "DCIM/a.bin", O::copied_and_verified)});
    insertion("2026-12-15_11-00-00", "2026-12-15T11:00:00.000+00:00",
              {file("DCIM/a.bin", "DCIM/a.bin", O::present), file("DCIM/b (2).bin", "DCIM/b.bin", O::copied_and_verified)});
    // The earlier record's text is gone: the catalog still holds it.
    ASSERT_TRUE(QFile::remove(records() + "/2026-12-15_10-00-00.txt"));

    const OffloadHistory history = read_offload_history(records(), std::chrono::milliseconds(100));
    EXPECT_TRUE(history.catalog_error.isEmpty()) << history.catalog_error.toStdString();
    ASSERT_EQ(history.records.size(), 2);
    EXPECT_GE(history.records[0].insertion, 0);
    EXPECT_TRUE(history.records[0].path.endsWith("2026-12-15_11-00-00.txt"));
    EXPECT_TRUE(history.records[1].path.endsWith("2026-12-15_10-00-00.txt"));

    HistoryWindow window(records(), nullptr, std::chrono::milliseconds(100));
    ASSERT_TRUE(shown(window));
    const QTableWidget* table = window.table();
    ASSERT_EQ(table->rowCount(), 2);
    // drive, label, copied, present, beside, unreadable (the catalog keeps none), result
    const std::vector<std::vector<QString>> rows = {
        {"/media/user/UNIT", "UNIT", "1", "1", "1", QStringLiteral("—"), QStringLiteral("Завершено")},
        {"/media/user/UNIT", "UNIT", "1", "0", "0", QStringLiteral("—"), QStringLiteral("Завершено")},
    };
    const std::vector<int> columns = {1, 2, 3, 4, 5, 6, 9};
    for (int row = 0; row < 2; ++row)
        for (std::size_t c = 0; c < columns.size(); ++c)
            EXPECT_EQ(cell(table, row, columns[c]).toStdString(), rows[row][c].toStdString())
                << "row " << row << ", column " << columns[c];
    EXPECT_TRUE(cell(table, 0, 8).startsWith(QStringLiteral("30,0 с"))) << cell(table, 0, 8).toStdString();
}

// The stored file changed since; the text list was made to agree with the
// change, the catalog was not: the check goes by the catalog.
TEST_F(CatalogHistoryTest, TheCheckFindsAStoredFileThatDiffersFromTheCatalog)
{
    using O = CopiedFile::Outcome;
    insertion("2026-12-15_11-00-00", "2026-12-15T11:00:00.000+00:00",
              {file("DCIM/a.bin", "DCIM/a.bin", O::copied_and_verified),
               file("DCIM/b (2).bin", "DCIM/b.bin", O::copied_and_verified)});
    write(no_convert() + "/DCIM/a.bin", "changed bytes!");
    write(records() + "/2026-12-15_11-00-00.sha256",
          sha256("changed bytes!") + "  DCIM/a.bin\n" + sha256(original_) + "  DCIM/b (2).bin\n");

    HistoryWindow window(records(), nullptr, std::chrono::milliseconds(100));
    ASSERT_TRUE(shown(window));
    window.table()->selectRow(0);
    window.check_button()->click();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((window.is_checking() || !window.check_button()->isEnabled())
           && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const QString result = window.check_result()->text();
    EXPECT_EQ(result, QStringLiteral("Изменены (1): DCIM/a.bin")) << result.toStdString();
    EXPECT_EQ(window.check_progress()->value(), 2);
}

// A catalog that cannot be read (not a database; another program holding
// its write lock during its first import) is said in the window, and the
// history comes from the text records.
TEST_F(CatalogHistoryTest, ABrokenOrBusyCatalogIsSaidAndTheTextRecordsAreShown)
{
    const QString catalog = Catalog::path_beside(records());
    const QByteArray record = "Velm Tarrow offload record\ndrive: /media/user/TEXT\nno-convert: "
        + QFile::encodeName(no_convert()) + "\nstarted: 2026-12-15T11:00:00.000+00:00\n";
    write(records() + "/2026-12-15_11-00-00.txt", record);
    for (const bool broken : {true, false}) {
        QFile::remove(catalog);
        std::unique_ptr<sqlite::Database> holder;
        std::unique_ptr<sqlite::WriteTransaction> lock;
        if (broken) {
            write(catalog, QByteArray(4096, 'x'));
        } else {
            holder = std::make_unique<sqlite::Database>(QFile::encodeName(catalog).toStdString(), 0);
            holder->run("PRAGMA journal_mode=WAL; CREATE TABLE other(a);");
            lock = std::make_unique<sqlite::WriteTransaction>(*holder);
        }
        HistoryWindow window(records(), nullptr, std::chrono::milliseconds(20));
        ASSERT_TRUE(shown(window));
        EXPECT_TRUE(window.check_result()->text().startsWith(QStringLiteral("Каталог выгрузок не читается")))
            << broken << " " << window.check_result()->text().toStdString();
        ASSERT_EQ(window.table()->rowCount(), 1) << broken;
        EXPECT_EQ(cell(window.table(), 0, 1), "/media/user/TEXT") << broken;
    }
}

// Once set up, the catalog is read without its write lock: a copy writing
// its batch does not keep the history from it.
TEST_F(CatalogHistoryTest, ACopyWritingToTheCatalogDoesNotKeepTheHistoryFromIt)
{
    insertion("2026-12-15_11-00-00", "2026-12-15T11:00:00.000+00:00",
              {file("DCIM/a.bin", "DCIM/a.bin", CopiedFile::Outcome::copied_and_verified)});
    sqlite::Database writer(QFile::encodeName(Catalog::path_beside(records())).toStdString(), 0);
    sqlite::WriteTransaction batch(writer);
    HistoryWindow window(records(), nullptr, std::chrono::milliseconds(20));
    ASSERT_TRUE(shown(window));
    EXPECT_TRUE(window.check_result()->text().isEmpty()) << window.check_result()->text().toStdString();
    ASSERT_EQ(window.table()->rowCount(), 1);
    EXPECT_EQ(cell(window.table(), 0, 2), "UNIT");
}

// The replica column reads the replica queue, which names an insertion by
// its record's path: one insertion proven at its replica, one waiting, one
// waiting on a replica that failed (the engine's words in the tool tip),
// and one offloaded with no replica named.
TEST_F(CatalogHistoryTest, ShowsEachInsertionsReplicaStateFromTheReplicaQueue)
{
    using O = CopiedFile::Outcome;
    const std::vector<CopiedFile> files = {file("DCIM/a.bin", "DCIM/a.bin", O::copied_and_verified),
                                           file("DCIM/b (2).bin", "DCIM/b.bin", O::copied_and_verified)};
    const QStringList names = {"2026-12-15_13-00-00", "2026-12-15_12-00-00", "2026-12-15_11-00-00",
                               "2026-12-15_10-00-00"};
    for (const QString& name : names)
        insertion(name, (name.left(10) + "T" + name.mid(11, 2) + ":00:00.000+00:00").toUtf8(), files);
    const auto record = [this](const QString& name) { return records() + "/" + name + ".txt"; };
    {
        const std::unique_ptr<ReplicaQueue> queue = open_sqlite_replica_queue(default_replica_queue_file(records()));
        std::vector<ReplicaItem> items;
        for (int i = 0; i < 3; ++i)
            for (const char* stored : {"DCIM/a.bin", "DCIM/b (2).bin"})
                items.push_back({0, record(names[i]), i == 2 ? "/mnt/mirror" : "central:offloads/st1",
                                 no_convert(), stored, QString(sha256(original_)), original_.size()});
        queue->add(items);
        for (const ReplicaItem& item : queue->waiting("central:offloads/st1", 100)) {
            if (item.insertion == record(names[0]) || item.stored == "DCIM/a.bin")
                queue->mark_verified(item.id, item.stored);
        }
        queue->note_fault("/mnt/mirror", {ReplicaFault::Code::unreachable, "stat /mnt/mirror: <no such> directory"});
    }

    HistoryWindow window(records(), nullptr, std::chrono::milliseconds(100));
    ASSERT_TRUE(shown(window));
    const QTableWidget* table = window.table();
    ASSERT_EQ(table->rowCount(), 4);
    EXPECT_EQ(table->horizontalHeaderItem(10)->text(), QStringLiteral("Копии в хранилище"));
    const std::vector<QString> expected = {
        QStringLiteral("Проверено"),
        QStringLiteral("Ожидает: проверено 1 из 2 файлов"),
        QStringLiteral("Сбой: хранилище не отвечает; повтор позже"),
        QStringLiteral("—"),
    };
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(cell(table, row, 10).toStdString(), expected[row].toStdString()) << "row " << row;
    EXPECT_TRUE(table->item(2, 10)->toolTip().endsWith(QStringLiteral("stat /mnt/mirror: <no such> directory")))
        << table->item(2, 10)->toolTip().toStdString();
}

// An upgraded station: many text records of today's form and no catalog
// yet. The first opening of the history makes the catalog and imports them
// all, on the window's reading thread.
class FirstImportTest : public ::testing::Test {
protected:
    static constexpr int RECORDS = 1500;

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir().mkpath(records()));
        const QByteArray hash = sha256("bytes");
        for (int r = 0; r < RECORDS; ++r) {
            const QByteArray number = QByteArray::number(r).rightJustified(5, '0');
            QByteArray text = "Velm Tarrow offload record\n"
                              "drive: /media/user/UNIT-" + number + "\n"
                              "uuid: u-" + number + "\n"
                              "no-convert: " + QFile::encodeName(dir_.filePath("NoConvert")) + "\n"
                              "started: 2026-01-01T00:00:00.000+00:00\n"
                              "read-back: yes\n"
                              "files (what happened, size, modified, SHA-256, path in NoConvert, path on the drive where it differs):\n";
            for (int f = 0; f < 3; ++f)
                text += "copied-and-verified\t5\t1\t" + hash + "\tDCIM/" + number + "-" + QByteArray::number(f) + ".mp4\n";
            text += "ended: 2026-01-01T00:00:01.000+00:00\nresult: green\n";
            write(records() + "/2026-01-01_00-00-00-" + number + ".txt", text);
        }
    }

    QString records() const { return dir_.filePath("velm-tarrow/offloads"); }
    QString catalog() const { return Catalog::path_beside(records()); }
    // The insertions the catalog holds, without importing anything.
    std::int64_t catalog_rows() const
    {
        sqlite::Database db(QFile::encodeName(catalog()).toStdString(), 1000);
        if (!db.prepare("SELECT 1 FROM sqlite_master WHERE name = 'insertions'").step())
            return 0;
        sqlite::Statement count = db.prepare("SELECT COUNT(*) FROM insertions");
        return count.step() ? count.integer(0) : -1;
    }

    QTemporaryDir dir_;
};

// The window comes up at once and says that it reads the history; it
// handles its events while the reading waits for the catalog (held here by
// another program's write, as a long import would hold it) and while the
// records are imported, and then lists every one of them.
TEST_F(FirstImportTest, TheWindowAnswersWhileTheRecordsAreImportedAndThenListsThemAll)
{
    sqlite::Database holder(QFile::encodeName(catalog()).toStdString(), 0);
    holder.run("PRAGMA journal_mode=WAL;");
    auto held = std::make_unique<sqlite::WriteTransaction>(holder);

    HistoryWindow history(records(), nullptr, std::chrono::seconds(10));
    QSignalSpy shown_spy(&history, &HistoryWindow::history_shown);
    history.show();
    EXPECT_TRUE(history.is_loading());
    EXPECT_TRUE(history.loading_label()->isVisible());
    EXPECT_EQ(history.loading_label()->text(), QStringLiteral("Читается журнал выгрузок…"));
    EXPECT_EQ(history.table()->rowCount(), 0);
    // It answers: a posted event is handled, a click on "Check" with nothing
    // listed does nothing, and a second reading asked for meanwhile waits
    // for the first.
    bool answered = false;
    QTimer::singleShot(0, &history, [&] { answered = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
    history.check_button()->click();
    EXPECT_FALSE(history.is_checking());
    history.reload();
    EXPECT_TRUE(history.is_loading());
    EXPECT_EQ(shown_spy.count(), 0);

    held.reset();   // the import may begin
    int turns_while_loading = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { turns_while_loading += history.is_loading() ? 1 : 0; });
    ticker.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history.is_loading(); }, 60000));
    ticker.stop();
    std::printf("event loop turns while the reading ran after the lock: %d\n", turns_while_loading);

    EXPECT_EQ(shown_spy.count(), 2);   // the first reading, then the one asked for meanwhile
    EXPECT_FALSE(history.loading_label()->isVisible());
    EXPECT_TRUE(history.check_result()->text().isEmpty()) << history.check_result()->text().toStdString();
    ASSERT_EQ(history.table()->rowCount(), RECORDS);
    std::set<QString> drives;
    for (int row = 0; row < RECORDS; ++row)
        drives.insert(cell(history.table(), row, 1));
    EXPECT_EQ(int(drives.size()), RECORDS);
    EXPECT_EQ(cell(history.table(), 0, 1), "/media/user/UNIT-01499");   // the latest record first
    EXPECT_EQ(cell(history.table(), 0, 3), "3");
    EXPECT_EQ(catalog_rows(), RECORDS);   // imported, once
}

// Closed and destroyed while its reading waits for the catalog or imports:
// the window goes without waiting for the import to end, the catalog holds
// the whole import or none of it, and the next opening lists everything.
TEST_F(FirstImportTest, DestroyingTheWindowWhileItReadsNeitherHangsNorHalfImports)
{
    for (const bool catalog_held : {true, false}) {
        std::unique_ptr<sqlite::Database> holder;
        std::unique_ptr<sqlite::WriteTransaction> held;
        if (catalog_held) {
            holder = std::make_unique<sqlite::Database>(QFile::encodeName(catalog()).toStdString(), 0);
            holder->run("PRAGMA journal_mode=WAL;");
            held = std::make_unique<sqlite::WriteTransaction>(*holder);
        }
        {
            HistoryWindow history(records(), nullptr, Timing{}.catalog_read);
            history.show();
            EXPECT_TRUE(history.is_loading()) << catalog_held;
            QCoreApplication::processEvents();
            history.close();
        }   // stops its reading and waits for it: the wait for the lock at most
        held.reset();
        holder.reset();
        const std::int64_t imported = catalog_rows();
        EXPECT_TRUE(imported == 0 || imported == RECORDS) << catalog_held << " " << imported;
        std::printf("catalog %s: %lld insertions imported when the window went\n",
                    catalog_held ? "held" : "free", static_cast<long long>(imported));
    }
    HistoryWindow history(records(), nullptr, std::chrono::seconds(10));
    ASSERT_TRUE(shown(history));
    EXPECT_EQ(history.table()->rowCount(), RECORDS);
    EXPECT_EQ(catalog_rows(), RECORDS);
}
