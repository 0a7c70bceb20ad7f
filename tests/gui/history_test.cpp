// The history of offloads: the records listed and an insertion re-checked.
#include "history_window.h"
#include "record_check.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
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
    const QTableWidget* table = history.table();
    ASSERT_EQ(table->rowCount(), 3);
    // start, drive, label, copied, present, beside, unreadable, bytes, duration, result, NoConvert
    const std::vector<std::vector<QString>> rows = {
        {"/media/user/CRASH", "", "2", "0", "1", "1", QStringLiteral("—"), QStringLiteral("—"),
         QStringLiteral("Не завершено: программа закрылась раньше"), no_convert()},
        {"/media/user/<b>UNIT</b>", "UNIT", "10", "3", "1", "0", QStringLiteral("2,0 МБ"),
         QStringLiteral("12,3 с, 166 кБ/с"), QStringLiteral("Завершено"), no_convert()},
        {"/media/user/OLD", "", "5", "2", "0", "0", QStringLiteral("4,9 кБ"), QStringLiteral("—"),
         QStringLiteral("Ошибка"), no_convert()},
    };
    for (int row = 0; row < 3; ++row) {
        for (int column = 1; column < 11; ++column)
            EXPECT_EQ(cell(table, row, column).toStdString(), rows[row][column - 1].toStdString())
                << "row " << row << ", column " << column;
    }
    // The record's own reason stays whole in the result's tool tip.
    EXPECT_EQ(table->item(2, 9)->toolTip(),
              QStringLiteral("Ошибка; в записи сказано: cannot copy DCIM/x.bin: No space left on device"));
    // No column is wider than its cap; each cell's whole text is its tool tip.
    for (int column = 0; column < 11; ++column) {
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
    EXPECT_EQ(history.check_progress()->value(), 4);
}

// A check that cannot check says so, instead of "all files are in place".
TEST_F(HistoryTest, ACheckOfAMissingNoConvertOrListSaysSoPlainly)
{
    HistoryWindow history(records());
    history.table()->selectRow(1);
    ASSERT_TRUE(QDir(no_convert()).removeRecursively());
    history.check_button()->click();
    EXPECT_FALSE(history.is_checking());
    EXPECT_TRUE(history.check_result()->text().startsWith(QStringLiteral("Папки NoConvert этой выгрузки нет")))
        << history.check_result()->text().toStdString();

    ASSERT_TRUE(QDir().mkpath(no_convert()));
    ASSERT_TRUE(QFile::remove(record("2026-12-15_11-20-03.sha256")));
    history.check_button()->click();
    EXPECT_FALSE(history.is_checking());
    EXPECT_EQ(history.check_result()->text(),
              QStringLiteral("У этой выгрузки нет списка SHA-256: проверять не с чем."));
}

TEST_F(HistoryTest, NothingToOpenWithIsSaidInTheWindow)
{
    HistoryWindow history(records());
    history.set_url_opener([](const QUrl&) { return false; });
    history.table()->selectRow(1);
    history.open_folder();
    EXPECT_TRUE(history.check_result()->text().contains(QStringLiteral("установите xdg-utils")))
        << history.check_result()->text().toStdString();
}

TEST_F(HistoryTest, OpensTheInsertionsNoConvertAndItsRecord)
{
    HistoryWindow history(records());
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
