// How the real window tells each typed state: every state's row at the
// desktop's font at 96 and at 144 DPI, measured with the labels' own font
// metrics; each fault cause in the row, the tray's tool tip and the
// notification; and the Russian rows hold no English sentence.

#include "qt_interface.h"

#include "elided_label.h"
#include "program/headless_station.h"
#include "platform/fake/fake_hid_facility.h"
#include "platform/fake/fake_partition_facility.h"
#include "support/temporary_working_directory.h"
#include "support/under_wine.h"
#include "velm_tarrow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <system_error>

using namespace std::chrono_literals;

#include "main_window_access.h"

namespace {

// A mount root with a long last folder, so that the letter row, which shows the drive's path, is
// tried at a demanding width.
const QString DRIVE = QStringLiteral("/media/operator/4f1c2d3e-0a9b-4c5d-8e7f-0123456789ab/");
const QString LONG_NAME =
    QStringLiteral("очень_длинное_имя_записи_с_камеры_номер_четыре_в_зале_заседаний_2026-12-15.mkv");
constexpr qint64 MIB = 1024 * 1024;

using Cause = DriveFault::Cause;
using Code = CopyFailure::Code;

// Percent and file go both into the row and into its copy state, so the two agree. Whatever the
// given copy held in these two fields is overwritten.
StatusRow drive_row(int percent, const QString& file, CopyState copy = {})
{
    copy.percent = percent;
    copy.filename = file;
    return StatusRow{DRIVE, percent, file, copy};
}

// No path, no file and a default notice: the fault alone decides what the window shows.
StatusRow fault_row(const DriveFault& fault)
{
    return StatusRow{QString(), 0, QString(), CopyState{}, DriveNotice{}, fault};
}

// Four plain ints in a row, so the order matters: counts(1, 2, 3, 4) means one copied, two
// present, three beside and four unreadable.
CopyState counts(int copied, int present, int beside, int unreadable)
{
    CopyState copy;
    copy.files_copied = copied;
    copy.files_present = present;
    copy.files_beside = beside;
    copy.files_unreadable = unreadable;
    return copy;
}

CopyState failure(Code code, std::vector<std::string> params)
{
    CopyState copy;
    copy.failure = CopyFailure{code, std::move(params)};
    // The window has to build its own text from the code and the params. This English line is
    // given along with them so that the test for English sentences fails if the window shows it
    // instead.
    copy.error = QStringLiteral("The English line of the copy engine, for standard output.");
    return copy;
}

// Every file in NoConvert, waiting for replicas that have no queue.
CopyState without_replica_queue()
{
    CopyState copy;
    copy.replica.awaited = true;
    copy.replica.phase = CopyState::Replica::Phase::waiting;
    copy.replica.fault = ReplicaFault{ReplicaFault::Code::queue_unavailable,
                                      QStringLiteral("Cannot open the replica queue /x/replicas.sqlite: unable to open")};
    return copy;
}

// The copying states use this twice, at 0 and then at a higher figure, with two seconds between
// them on the test's clock, which gives two points to measure a speed from. The drive's total is
// the same in each row.
CopyState in_hand(qint64 drive_done, bool verifying = false)
{
    CopyState copy;
    copy.file_bytes_done = drive_done / 3;
    copy.file_bytes_total = 1024 * MIB;
    copy.drive_bytes_done = drive_done;
    copy.drive_bytes_total = 123456 * MIB;
    copy.verifying = verifying;
    return copy;
}

// Every fault cause the device list produces.
std::vector<std::pair<const char*, DriveFault>> faults()
{
    // After the cause come the file systems found, then the system's own message. For
    // NoExtPartition an empty list means that there is no partition at all, which the window tells
    // in other words than a partition of the wrong kind.
    return {
        {"no ext, vfat found", {Cause::NoExtPartition, {QStringLiteral("VFAT")}}},
        {"no ext, several found", {Cause::NoExtPartition, {QStringLiteral("VFAT"), QStringLiteral("NTFS")}}},
        {"no partition", {Cause::NoExtPartition, {}}},
        {"not authorised", {Cause::MountNotAuthorised, {}, QStringLiteral("UDisks2: Not authorized")}},
        {"busy", {Cause::MountBusy, {}, QStringLiteral("UDisks2: target is busy")}},
        {"no udisks", {Cause::MountServiceMissing, {}, QStringLiteral("no system bus: not found")}},
        {"other", {Cause::MountFailed, {}, QStringLiteral("UDisks2: wrong fs type, bad option")}},
    };
}

// Every failure code, with parameters as long as they come.
std::vector<std::pair<const char*, CopyState>> failures()
{
    // The params are std::string, so the Cyrillic name goes in as UTF-8; the path is relative to
    // the drive's root.
    const std::string route = "DCIM/2026-12-15/" + LONG_NAME.toStdString();
    const std::string folder = "/srv/offload/a/very/long/path/to/the/disk/of/the/station/NoConvert";
    // A SystemError carries the error number as decimal text. Taking it from std::errc keeps the
    // platform's number out of the table; the other SystemError case passes 0, which names no
    // error, and its row has to be whole as well.
    const std::string errc_nospace = std::to_string(int(std::errc::no_space_on_device));
    // How many params there are, and in which order, depends on the code: none for Other, two for
    // NoRoom, three for NoConvertFull. A code added to CopyFailure is covered by the two row tests
    // only once it has a line here.
    return {
        {"other", failure(Code::Other, {})},
        {"no folder stored", failure(Code::NoFolderStored, {})},
        {"no convert missing", failure(Code::NoConvertMissing, {folder})},
        {"another copy", failure(Code::AnotherCopyRunning, {folder})},
        {"no room", failure(Code::NoRoom, {"123456", "234567"})},
        {"full", failure(Code::NoConvertFull, {route, "1073741824", "1048576"})},
        {"no convert moved", failure(Code::NoConvertMoved, {folder})},
        {"folder moved", failure(Code::FolderMoved, {route})},
        {"no free name", failure(Code::NoFreeName, {route})},
        {"read back differs", failure(Code::ReadBackDiffers, {route})},
        {"flush failed", failure(Code::FlushFailed, {folder})},
        {"too many entries", failure(Code::TooManyEntries, {"20000000"})},
        {"drive not the same", failure(Code::DriveNotTheSame, {DRIVE.toStdString()})},
        {"drive gone", failure(Code::DriveGone, {DRIVE.toStdString()})},
        {"drive changed", failure(Code::DriveChanged, {route})},
        {"drive covered", failure(Code::DriveCovered, {DRIVE.toStdString()})},
        {"files vanished", failure(Code::FilesVanished, {"21", route + ", " + route})},
        {"files unreadable", failure(Code::FilesUnreadable, {"1234"})},
        {"no space", failure(Code::SystemError, {errc_nospace})},
        {"system error", failure(Code::SystemError, {"0"})},
    };
}

// Two or more words of Latin letters in a row, each with a small letter:
// an English sentence (names such as VFAT, NTFS, NoConvert, UDisks2 or
// ext3/ext4 alone are not).
bool has_latin_sentence(const QString& text)
{
    // Both words need a small letter and must end at a word boundary. "found VFAT" fails on its
    // second word, and "mount ext4" fails because the digit follows the letters without a
    // boundary. A comma, semicolon or colon may stand between the words; a full stop breaks the
    // pair.
    static const QRegularExpression sentence(
        QStringLiteral("\\b[A-Za-z]*[a-z][A-Za-z]*[,;:]?\\s+[A-Za-z]*[a-z][A-Za-z]*\\b"));
    return sentence.match(text).hasMatch();
}

}  // namespace

// A real window over the real facade and fake hardware; rows built here
// stand for what the core reports. The font is the desktop's 9 pt default
// at 96 DPI (12 px) or at 144 DPI (18 px).
class StatusPresentationTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        env_.hid = std::make_shared<FakeHidFacility>();
        env_.partitions = std::make_shared<FakePartitionFacility>();
        env_.timing = Timing::scaled_to(20ms);
        // An hour is far longer than a test, so the periodic work of the core does not put rows of
        // its own between the ones given here. It has to follow scaled_to(), whose result replaces
        // the whole of timing.
        env_.timing.tick = std::chrono::hours(1);
        env_.workers = std::make_shared<WorkerThreads>();
        // The font belongs to the application, not to the window, so it is kept here for
        // TearDown() to put back.
        platform_font_ = QApplication::font();
        QFont font(QStringLiteral("Sans Serif"));
        // Set in pixels, so that the DPI of the screen the test runs on has no say: 9 pt is 9 * 96
        // / 72 = 12 px at 96 DPI and 9 * 144 / 72 = 18 px at 144 DPI.
        font.setPixelSize(GetParam());
        QApplication::setFont(font);
    }

    void TearDown() override
    {
        // The window goes first, so that it cannot hand out more work while the workers are waited
        // for.
        window_.reset();
        env_.workers->wait_all();
        QApplication::setFont(platform_font_);
    }

    // Builds a window with its outside world replaced. The reference holds only until the next
    // call of this method or of after(), since both end the window before they build another.
    MainWindow& fresh_window()
    {
        // Ended before the new one is built; the assignment below would otherwise have both alive
        // for a moment.
        window_.reset();
        balloons_.clear();
        window_ = std::make_unique<MainWindow>(QStringLiteral(VELM_ICON_FILE), env_);
        // The three hooks are in place before show(): the tray counts as present on any desktop,
        // time is read from now_, and notifications are collected in balloons_ instead of going to
        // the screen.
        window_->set_tray_probe([] { return true; });
        window_->set_transfer_clock([this] { return now_; });
        window_->set_balloon_sink([this](const QString&, const QString& text, QSystemTrayIcon::MessageIcon icon,
                                         int) { balloons_.push_back({text, icon}); });
        window_->show();
        return *window_;
    }

    // A fresh window that has been through `rows`, one tick each.
    MainWindow& after(const std::vector<StatusRow>& rows)
    {
        MainWindow& window = fresh_window();
        for (const StatusRow& row : rows) {
            // The window takes a list of rows, one for each drive; here it holds a single one,
            // which replaces the last.
            window.show_status({row});
            // Time passes only on the window's transfer clock, so two seconds cost the test
            // nothing.
            now_ += 2s;
        }
        // Qt lays widgets out through posted events. Without this the labels would be measured at
        // the size they had before the last text.
        QCoreApplication::processEvents();
        return window;
    }

    // The lead and the tail are drawn whole, within the label; only the
    // name may be shortened; and the window stays on the screen.
    void expect_whole(const MainWindow& window, const std::string& state)
    {
        for (const ElidedLabel* label : {window.letter, window.file_name}) {
            const std::string where = state + ", " + label->objectName().toStdString() + " at "
                                      + std::to_string(GetParam()) + " px";
            const QFontMetrics metrics = label->fontMetrics();
            const QString shown = label->shown_text();
            // A label without text has nothing that could be cut.
            if (shown.isEmpty())
                continue;
            if (label->is_wrapped()) {
                // Too long for one line even in the widened window: all of
                // it, on as many lines as it takes.
                EXPECT_EQ(shown, label->text()) << where;
                EXPECT_LE(label->wrapped_height(label->contentsRect().width()), label->contentsRect().height())
                    << where << ": " << shown.toStdString();
                continue;
            }
            // One line: what is drawn, after any shortening, has to fit the width the label has.
            EXPECT_LE(metrics.horizontalAdvance(shown), label->contentsRect().width())
                << where << ": " << shown.toStdString();
            // shown_text() is the text after shortening, so these two hold only if the cut fell in
            // the name between them.
            EXPECT_TRUE(shown.startsWith(label->lead())) << where << ": " << shown.toStdString();
            EXPECT_TRUE(shown.endsWith(label->tail())) << where << ": " << shown.toStdString();
            EXPECT_GE(label->height(), metrics.height()) << where;
        }
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Qt's geometry() leaves out the frame, so it is the inner area that must lie on the
        // screen.
        const QRect shown_at = window.geometry();
        EXPECT_TRUE(screen.contains(shown_at))
            << state << ": " << shown_at.x() << "," << shown_at.y() << " " << shown_at.width() << "x"
            << shown_at.height();
    }

    // Reads the tool tip of the current window, so fresh_window() or after() must have run first.
    QString tool_tip() const { return MainWindowTestAccess::tray_icon(*window_)->toolTip(); }

    struct Balloon {
        QString text;
        QSystemTrayIcon::MessageIcon icon;
    };

    TemporaryWorkingDirectory work_;
    CoreEnvironment env_;
    QFont platform_font_;
    std::unique_ptr<MainWindow> window_;
    std::vector<Balloon> balloons_;
    // Not set back by fresh_window(): it moves only forward, through all the windows of one test.
    std::chrono::steady_clock::time_point now_{};
};

TEST_P(StatusPresentationTest, EveryStatesRowIsWholeAtThisDpi)
{
    if (under_wine())
        GTEST_SKIP() << WINE_FONTS;
    const StatusRow first = drive_row(0, QString());
    std::vector<std::pair<std::string, std::vector<StatusRow>>> states = {
        {"no unit", {}},
        {"copying", {first, drive_row(37, LONG_NAME, in_hand(0)), drive_row(37, LONG_NAME, in_hand(41234 * MIB))}},
        {"checking", {first, drive_row(99, LONG_NAME, in_hand(123456 * MIB, true)),
                      drive_row(99, LONG_NAME, in_hand(123456 * MIB, true))}},
        {"done", {first, drive_row(100, LONG_NAME, counts(12345, 67890, 1234, 0))}},
        {"done with unreadable", {first, drive_row(100, LONG_NAME, counts(12345, 67890, 1234, 5678))}},
        {"replicas without a queue", {first, drive_row(99, QString(), without_replica_queue())}},
    };
    for (const auto& [why, fault] : faults())
        states.push_back({std::string("fault: ") + why, {fault_row(fault)}});
    for (const auto& [why, copy] : failures())
        states.push_back({std::string("failed: ") + why, {first, drive_row(40, LONG_NAME, copy)}});
    for (const auto& [state, rows] : states) {
        MainWindow& window = after(rows);
        expect_whole(window, state);
        // At 96 DPI the window widens for the done row rather than wrap it.
        if (GetParam() == 12 && state == "done")
            EXPECT_FALSE(window.file_name->is_wrapped()) << window.width();
    }

    MainWindow& no_folder = fresh_window();
    no_folder.update_bars_list();   // no folder is stored in this working directory
    QCoreApplication::processEvents();
    expect_whole(no_folder, "no folder");

    MainWindow& quitting = after({first, drive_row(37, LONG_NAME, in_hand(0)),
                                  drive_row(37, LONG_NAME, in_hand(41234 * MIB))});
    quitting.exact_close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(quitting.file_name->shown_text().startsWith(QStringLiteral("Завершение: ")));
    expect_whole(quitting, "quitting");
}

// The rows speak Russian throughout; names and paths from the drive and the
// folder are theirs.
TEST_P(StatusPresentationTest, NoRowHoldsAnEnglishSentence)
{
    const StatusRow first = drive_row(0, QString());
    std::vector<std::pair<std::string, std::vector<StatusRow>>> states = {
        {"copying", {first, drive_row(37, "a.mkv", in_hand(0)), drive_row(37, "a.mkv", in_hand(4 * MIB))}},
        {"checking", {first, drive_row(99, "a.mkv", in_hand(9 * MIB, true)), drive_row(99, "a.mkv", in_hand(9 * MIB, true))}},
        {"done", {first, drive_row(100, "a.mkv", counts(1, 2, 3, 4))}},
        {"replicas without a queue", {first, drive_row(99, QString(), without_replica_queue())}},
    };
    for (const auto& [why, fault] : faults())
        states.push_back({std::string("fault: ") + why, {fault_row(fault)}});
    for (const auto& [why, copy] : failures())
        states.push_back({std::string("failed: ") + why, {first, drive_row(40, "a.mkv", copy)}});
    for (const auto& [state, rows] : states) {
        const MainWindow& window = after(rows);
        for (const ElidedLabel* label : {window.letter, window.file_name}) {
            // The drive root is a path: the letter row of a drive is all name.
            const QString words = label->lead() + QLatin1Char(' ') + label->tail();
            EXPECT_FALSE(has_latin_sentence(words)) << state << ": " << words.toStdString();
        }
    }
    EXPECT_TRUE(has_latin_sentence(QStringLiteral("Copy error: cannot create")));   // the probe itself
}

// Test names must be unique, and every value but 12 is named dpi144, so a third size needs a name
// of its own here.
INSTANTIATE_TEST_SUITE_P(Dpi, StatusPresentationTest, ::testing::Values(12, 18),
                         [](const auto& info) { return info.param == 12 ? "dpi96" : "dpi144"; });

// Each fault cause: its reason in the row, the same with what to do in the
// tray's tool tip and in one notification.
TEST_P(StatusPresentationTest, EachFaultCauseIsToldInTheRowTheToolTipAndTheNotification)
{
    if (GetParam() != 12)
        GTEST_SKIP() << "the texts do not depend on the font";
    // The row is compared whole, while the advice is only a part that must occur in the tool tip
    // and in the notification.
    struct Case {
        DriveFault fault;
        QString row;
        QString advice;
    };
    const std::vector<Case> cases = {
        {{Cause::NoExtPartition, {QStringLiteral("VFAT")}}, QStringLiteral("найден раздел VFAT, а нужен ext3/ext4"),
         QStringLiteral("Носителю устройства нужен раздел ext3 или ext4")},
        {{Cause::NoExtPartition, {}}, QStringLiteral("на носителе нет ни одного раздела"),
         QStringLiteral("Носителю устройства нужен раздел ext3 или ext4")},
        {{Cause::MountNotAuthorised, {}, QStringLiteral("UDisks2: Not authorized")},
         QStringLiteral("система не разрешила подключить носитель"), QStringLiteral("правило polkit")},
        {{Cause::MountBusy, {}, QStringLiteral("target is busy")}, QStringLiteral("носитель занят, подключить его нельзя"),
         QStringLiteral("Закройте то, что использует носитель")},
        {{Cause::MountServiceMissing, {}, QStringLiteral("no system bus")},
         QStringLiteral("служба UDisks2 не установлена или не отвечает"), QStringLiteral("Установите udisks2")},
        {{Cause::MountFailed, {}, QStringLiteral("wrong fs type")}, QStringLiteral("носитель не удалось подключить"),
         QStringLiteral("Подключите носитель сами")},
    };
    const QString title = QStringLiteral("Съемный носитель неисправен!");
    for (const Case& c : cases) {
        const std::string why = c.row.toStdString();
        // The same fault comes twice, as on two ticks, and the check below still wants a single
        // notification: it is told once, not on each tick.
        const MainWindow& window = after({fault_row(c.fault), fault_row(c.fault)});
        EXPECT_EQ(window.letter->text(), title) << why;
        EXPECT_EQ(window.file_name->text(), c.row) << why;
        const QStringList tip = tool_tip().split(QLatin1Char('\n'));
        // The tool tip has a fixed order: the program with the title, the reason, then the advice.
        // The ASSERT guards the indexing that follows; the system's message may add a further
        // line.
        ASSERT_GE(tip.size(), 3) << why;
        EXPECT_EQ(tip[0], QStringLiteral("Velm Tarrow — ") + title) << why;
        EXPECT_EQ(tip[1], c.row) << why;
        EXPECT_TRUE(tip[2].contains(c.advice)) << why << ": " << tip[2].toStdString();
        // Cases without a detail have no system message to look for. It is looked for in the tool
        // tip alone, not in the notification.
        if (!c.fault.detail.isEmpty())
            EXPECT_TRUE(tool_tip().contains(QStringLiteral("Сообщение системы: ") + c.fault.detail)) << why;
        // Must stop the test when it fails, since front() of an empty vector is undefined.
        ASSERT_EQ(balloons_.size(), 1u) << why;
        const QString balloon = balloons_.front().text;
        EXPECT_TRUE(balloon.startsWith(title + QLatin1Char('\n') + c.row + QLatin1Char('\n'))) << why;
        EXPECT_TRUE(balloon.contains(c.advice)) << why;
        EXPECT_EQ(balloons_.front().icon, QSystemTrayIcon::Warning) << why;
        EXPECT_TRUE(window.find_path->isEnabled()) << why;
    }
}

// A replica refused at the insertion: the unit waits, and the row says why
// in the window's language (the English line is the station's).
TEST_P(StatusPresentationTest, ARefusedReplicaIsToldInTheRow)
{
    if (GetParam() != 12)
        GTEST_SKIP() << "the texts do not depend on the font";
    using Fault = ReplicaFault::Code;
    const std::vector<std::pair<Fault, QString>> cases = {
        {Fault::secret_in_settings, QStringLiteral("хранилище не принято: в строке подключения указаны учётные "
                                                   "данные; настройте его в конфигурации rclone")},
        {Fault::mirror_is_no_convert, QStringLiteral("зеркало не принято: это сама папка NoConvert")},
        {Fault::mirror_in_no_convert, QStringLiteral("зеркало не принято: оно лежит внутри папки NoConvert")},
        {Fault::mirror_holds_no_convert, QStringLiteral("зеркало не принято: папка NoConvert лежит внутри него")},
    };
    for (const auto& [code, words] : cases) {
        CopyState copy;
        copy.replica.awaited = true;
        copy.replica.phase = CopyState::Replica::Phase::waiting;
        copy.replica.fault = ReplicaFault{code, QStringLiteral("The replica /srv/m is refused: …")};
        const MainWindow& window = after({drive_row(0, QString()), drive_row(99, QString(), copy)});
        EXPECT_EQ(window.file_name->text(), QStringLiteral("Копия в хранилище: ") + words);
        EXPECT_TRUE(tool_tip().contains(words)) << tool_tip().toStdString();
    }
}

// The station's lines (the journal) stay English, whatever the window
// speaks, and tell the same cause.
// Replicas named with no queue to take the files: the row and the tray say
// that the unit does not turn green, in the window's language.
TEST_P(StatusPresentationTest, ReplicasWithoutAQueueAreToldInTheRowAndTheToolTip)
{
    const MainWindow& window = after({drive_row(0, QString()), drive_row(99, QString(), without_replica_queue())});
    const QString said = QStringLiteral("очередь копий не открывается: зелёный не загорится");
    EXPECT_EQ(window.file_name->tail(), said);
    EXPECT_TRUE(tool_tip().contains(said)) << tool_tip().toStdString();
}

TEST(StationLineTest, EachStateAndCauseHasItsEnglishLine)
{
    struct Case {
        StatusRow row;
        QString line;
    };
    CopyState failed = failure(Code::ReadBackDiffers, {"DCIM/a.mp4"});
    failed.error = QStringLiteral("The copy of DCIM/a.mp4 in NoConvert differs from the drive when read back.");
    StatusRow unmounted = drive_row(100, "a.mp4");
    unmounted.notice = DriveNotice{DriveNotice::Code::Unmounted};
    const std::vector<Case> cases = {
        {fault_row({Cause::NoExtPartition, {QStringLiteral("VFAT")}}),
         QStringLiteral("fault: the unit's drive has no ext3/ext4 partition (found VFAT)")},
        {fault_row({Cause::NoExtPartition, {}}), QStringLiteral("fault: the unit's drive has no partition")},
        {fault_row({Cause::MountNotAuthorised, {}, {}}),
         QStringLiteral("fault: mounting the unit's drive was not authorised (install the polkit rule)")},
        {fault_row({Cause::MountBusy, {}, {}}), QStringLiteral("fault: the unit's drive is busy and cannot be mounted")},
        {fault_row({Cause::MountServiceMissing, {}, {}}),
         QStringLiteral("fault: UDisks2 is missing or does not answer; the unit's drive is not mounted")},
        {fault_row({Cause::MountFailed, {}, {}}), QStringLiteral("fault: the unit's drive could not be mounted")},
        {drive_row(40, "a.mp4"), QStringLiteral("copying: ") + DRIVE + QStringLiteral(" 40% a.mp4")},
        {drive_row(40, "a.mp4", in_hand(0, true)), QStringLiteral("checking: ") + DRIVE + QStringLiteral(" 40% a.mp4")},
        {drive_row(40, "a.mp4", failed), QStringLiteral("error: ") + DRIVE + QStringLiteral(": ") + failed.error},
        {unmounted, QStringLiteral("green: ") + DRIVE
                        + QStringLiteral(" is copied; the unit may be unplugged (the drive is unmounted and may be removed)")},
        {drive_row(99, QString(), without_replica_queue()),
         QStringLiteral("replicating: ") + DRIVE
             + QStringLiteral(" 0% of the drive verified at the replicas; waiting: Cannot open the replica queue "
                              "/x/replicas.sqlite: unable to open")},
    };
    for (const Case& c : cases) {
        const QString line = HeadlessStation::row_line(c.row);
        EXPECT_EQ(line.toStdString(), c.line.toStdString());
        for (const QChar ch : line)
            EXPECT_FALSE(ch.script() == QChar::Script_Cyrillic) << line.toStdString();
    }
}
