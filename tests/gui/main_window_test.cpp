#include "qt_interface.h"

#include "elided_label.h"
#include "history_window.h"
#include "login_start_probe.h"
#include "platform/login_start.h"

#include "device/hid_device/commands.h"
#include "device_list/device_list.h"
#include "platform/fake/fake_hid_facility.h"
#include "platform/fake/fake_partition_facility.h"
#include "support/temporary_working_directory.h"
#include "support/under_wine.h"
#include "velm_tarrow.h"

#include <QDir>
#include <QMessageBox>
#include <QLocale>
#include <QFile>
#include <QGridLayout>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScopeGuard>

#include <algorithm>
#include <system_error>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;

#include "main_window_access.h"


// Failures print texts, not their bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
using Access = MainWindowTestAccess;

namespace {

// Expected texts are the translated ones, compared as whole strings or leads, so these tests need
// the Russian translation loaded.
const QString NO_FOLDER = QStringLiteral("Не выбрана папка NoConvert.");
const QString NO_DEVICE = QStringLiteral("Нет устройства");
const QString HIDE = QStringLiteral("Скрыть");
const QString SHOW = QStringLiteral("Показать");
// A lead only: the file counts follow it in the row, so tests match it with startsWith or append
// the counts.
const QString DONE_ROW = QStringLiteral("Готово, можно отключить: ");
const QString FAULT_TITLE = QStringLiteral("Съемный носитель неисправен!");
// Attaching and detaching must name the same path, otherwise unplug_unit would leave the unit in
// place.
const std::string UNIT_PATH = "/dev/hidraw7";

// One notification as the window asked for it, caught by the sink that make_window installs; ms is
// the display time requested.
struct Balloon {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon icon;
    int ms;
    bool icon_shown;   // the tray icon that shows it was there
};

// Creates missing parent folders, so nested names such as sub/b.bin work. An existing file is
// replaced. The ASSERT returns from this helper alone; the calling test carries on after the
// recorded failure.
void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// A real window over the real facade and fake hardware, in a temporary
// working directory that holds conf.xml. The ticker's period is an hour:
// tests call the tick handler themselves.
class WindowTest : public ::testing::Test {
protected:
    // Fills env_ before any window exists. Each make_window call passes this same environment, so
    // two windows built in one test share the fakes and the workers.
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        // NoConvert's parent, as a mounted backup disk would give it.
        ASSERT_TRUE(QDir().mkpath(work_.filePath("dest")));
        env_.hid = hid_;
        env_.partitions = partitions_;
        env_.timing = Timing::scaled_to(20ms);
        // Must follow scaled_to, whose result replaces the whole Timing. An hour is far beyond
        // tick_until's 30 s, so the window's own ticker does not add ticks to those a test counts.
        env_.timing.tick = std::chrono::hours(1);
        env_.workers = std::make_shared<WorkerThreads>();
    }

    // The temporary folders are members and are removed after this returns, so running workers are
    // waited for here while their files still exist. The window goes first because it owns the
    // facade: waiting while the core still ran could mean waiting for work that goes on.
    void TearDown() override
    {
        window_.reset();
        env_.workers->wait_all();
    }

    // Replaces the window in window_. The new one is constructed before the old one is destroyed,
    // so both exist for a moment, and references from an earlier call dangle afterwards.
    MainWindow& make_window(const QString& icon_file = QStringLiteral(VELM_ICON_FILE))
    {
        window_ = std::make_unique<MainWindow>(icon_file, env_);
        // Stands in for the folder dialog: it notes the arguments and answers at once with
        // next_choice_, an empty string meaning cancelled. Capturing the fixture is sound because
        // TearDown destroys the window first.
        window_->set_directory_chooser([this](QWidget* parent, const QString& caption,
                                              const QString& start) {
            chooser_parent_ = parent;
            chooser_caption_ = caption;
            chooser_start_ = start;
            return next_choice_;
        });
        // Returns the member's value at the moment of the question, so a test may switch the tray
        // off after the window is built.
        window_->set_tray_probe([this] { return tray_available_; });
        // The icon's visibility is sampled inside the call, since a later look could find it
        // already hidden by the exit. window_ is set by now, so the lambda can dereference it.
        window_->set_balloon_sink([this](const QString& title, const QString& text,
                                         QSystemTrayIcon::MessageIcon icon, int ms) {
            balloons_.push_back({title, text, icon, ms, Access::tray_icon(*window_)->isVisible()});
        });
        return *window_;
    }

    // SetUp makes only the parent, dest. A test can therefore tell whether the window itself
    // created NoConvert.
    QString no_convert() const { return work_.filePath("dest/NoConvert"); }

    // Goes through the real button, and click() on a disabled button does nothing: while a copying
    // unit is shown, no choice takes place. The answer stays set for later clicks.
    void choose(const QString& folder)
    {
        next_choice_ = folder;
        window_->find_path->click();
    }

    // A unit whose drive is the source tree (ext4) or has no ext partition.
    std::shared_ptr<FakeHidDevice> plug_unit(bool ext = true)
    {
        write_file(source_.filePath("a.bin"), QByteArray(64, 'a'));
        write_file(source_.filePath("sub/b.bin"), QByteArray(32, 'b'));
        // The partition is listed before the device appears, so the core cannot meet the unit
        // without its drive. With ext false the type is VFAT, which leads to the fault row instead
        // of a copy.
        partitions_->set_partitions({{drive_root(), ext ? "EXT4" : "VFAT"}});
        // The returned handle lets a test inject write failures and read the reports the unit
        // received.
        return hid_->attach(UNIT_PATH);
    }

    // Reverses the order of plugging: the partition goes before the device. The source files stay.
    void unplug_unit()
    {
        partitions_->set_partitions({});
        hid_->detach(UNIT_PATH);
    }

    // The trailing slash is part of the value, because the letter label is compared with this
    // exact string.
    QString drive_root() const { return source_.path() + "/"; }

    // Ticks until `done` holds; false after a generous deadline.
    template <typename Predicate>
    bool tick_until(Predicate done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The tick comes before the question, so even a condition that already holds costs one
            // tick. Tests that reason about the tick after this call count from here.
            window_->update_bars_list();
            if (done())
                return true;
            QCoreApplication::processEvents();
            // The copy runs on worker threads in real time, so the loop yields between ticks
            // instead of spinning.
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // Paths are shown as the system writes them (backslashes on Windows).
    bool letter_is(const QString& text) const { return window_->letter->text() == QDir::toNativeSeparators(text); }

    // Runs the event loop until `action` ends it; false if it never does.
    bool loop_ends_after(std::function<void()> action)
    {
        bool timed_out = false;
        // A zero-delay timer runs the action from inside exec(). Called directly, an action that
        // quits would come before the loop had started, and quit() has no effect then.
        QTimer::singleShot(0, action);
        // Lives on the stack, so it dies when the loop ends in time and cannot quit the loop of a
        // later test.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            timed_out = true;
            QCoreApplication::quit();
        });
        guard.start(30000);
        QCoreApplication::exec();
        return !timed_out;
    }

    // Declared first and so destroyed last. conf.xml is also read by its bare relative name, which
    // works because this folder is the current directory for the whole test.
    TemporaryWorkingDirectory work_;
    QTemporaryDir source_;
    std::shared_ptr<FakeHidFacility> hid_ = std::make_shared<FakeHidFacility>();
    std::shared_ptr<FakePartitionFacility> partitions_ = std::make_shared<FakePartitionFacility>();
    // Holds shared pointers to the same fakes as hid_ and partitions_, so what a test does to
    // those reaches the core.
    CoreEnvironment env_;
    std::unique_ptr<MainWindow> window_;

    // Empty until a test sets it, which the window sees as a cancelled dialog.
    QString next_choice_;
    QWidget* chooser_parent_ = nullptr;
    QString chooser_caption_;
    QString chooser_start_;
    bool tray_available_ = true;
    std::vector<Balloon> balloons_;
};

// --- frame and layout ------------------------------------------------------

TEST_F(WindowTest, SitsFixedInTheLowerRightOfThePrimaryScreen)
{
    // The desktop's default font; the offscreen platform's own is larger.
    const QFont platform_font = QApplication::font();
    // Only the construction runs under the 9 pt font, since the window's fixed size is expected to
    // be settled there. The platform font is put back before any check can fail, so other tests
    // are not affected.
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 9));
    MainWindow& window = make_window();
    QApplication::setFont(platform_font);
    window.show();
    // The right edge is 460 + 340 = 800, the screen's own; the bottom is 250 + 125 = 375, which
    // leaves 225 pixels below. The large-font test relies on the same 225.
    EXPECT_EQ(window.geometry(), QRect(460, 250, 340, 125));   // offscreen screen: 800 x 600
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), QSize(340, 125));
    EXPECT_EQ(window.maximumSize(), QSize(340, 125));
    EXPECT_EQ(window.centralWidget(), window.centralwidget);
    EXPECT_EQ(window.contextMenuPolicy(), Qt::DefaultContextMenu);
}

TEST_F(WindowTest, StaysOnTopWithACloseButtonOnly)
{
    const Qt::WindowFlags flags = make_window().windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // This hint switches off the default title bar decorations, so the buttons present are those
    // asked for explicitly. That is why the two absent ones are checked as well.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(WindowTest, ShowsTheTitleAndTextsOfItsWidgets)
{
    MainWindow& window = make_window();
    EXPECT_EQ(window.windowTitle(), "Zendra Tarrow PRO v1.2");
    const std::vector<std::pair<const char*, QString>> texts = {
        {"label", QStringLiteral("Путь к NoConvert")},
        {"find_path", QStringLiteral("Открыть")},
        {"letter", NO_DEVICE},
        {"file_name", QString()},
        {"path_line", QString()},   // no settings file: empty, not the layout's placeholder
    };
    // Widgets are found by object name and read through the text property, so one loop serves
    // labels, a button and a line edit alike. Renaming an object in the layout stops the test at
    // the ASSERT.
    for (const auto& [name, text] : texts) {
        QWidget* widget = window.findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->property("text").toString(), text) << name;
    }
    EXPECT_TRUE(window.path_line->isReadOnly());
    EXPECT_FALSE(window.path_line->autoFillBackground());
    EXPECT_FALSE(window.progressBar->isEnabled());
    EXPECT_EQ(window.progressBar->value(), 0);
    EXPECT_EQ(window.progressBar->minimum(), 0);
    EXPECT_EQ(window.progressBar->maximum(), 100);
    EXPECT_EQ(window.line->frameShape(), QFrame::HLine);
    EXPECT_EQ(window.line->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(window.frame_2->frameShape(), QFrame::StyledPanel);
    EXPECT_EQ(window.frame_2->frameShadow(), QFrame::Raised);
    EXPECT_EQ(window.frame_2->lineWidth(), 0);
}

TEST_F(WindowTest, ArrangesItsWidgetsInTheNamedLayouts)
{
    MainWindow& window = make_window();
    QLayout* column = window.verticalLayout_2;
    // Asserted before the items are touched: itemAt returns null past the end, and the lines below
    // dereference its result.
    ASSERT_EQ(column->count(), 5);
    EXPECT_EQ(column->itemAt(0)->widget(), window.label);
    // An item answers only the accessor of its own kind and gives null for the others, hence
    // widget(), layout() and spacerItem() in turn.
    EXPECT_EQ(column->itemAt(1)->layout(), window.horizontalLayout1);
    EXPECT_EQ(column->itemAt(2)->widget(), window.line);
    EXPECT_EQ(column->itemAt(3)->widget(), window.frame_2);
    ASSERT_NE(column->itemAt(4)->spacerItem(), nullptr);
    EXPECT_EQ(column->itemAt(4)->spacerItem()->sizeHint(), QSize(20, 40));
    EXPECT_EQ(window.horizontalLayout1->itemAt(0)->widget(), window.path_line);
    EXPECT_EQ(window.horizontalLayout1->itemAt(1)->widget(), window.find_path);
    EXPECT_EQ(window.gridLayout->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(window.gridLayout->itemAtPosition(2, 1)->widget(), window.progressBar);
    EXPECT_EQ(window.gridLayout->itemAtPosition(2, 0)->widget(), window.letter);
    int row = 0, column_index = 0, row_span = 0, column_span = 0;
    window.gridLayout->getItemPosition(window.gridLayout->indexOf(window.file_name), &row,
                                       &column_index, &row_span, &column_span);
    // Row 3, column 0, one row high and two columns wide: the file name runs under both the letter
    // and the bar, which share row 2.
    EXPECT_EQ(std::make_tuple(row, column_index, row_span, column_span), std::make_tuple(3, 0, 1, 2));
    for (const char* name : {"verticalLayout_2", "horizontalLayout1", "gridLayout"})
        EXPECT_NE(window.findChild<QLayout*>(name), nullptr) << name;
}

TEST_F(WindowTest, ShowsTheStoredFolderAtStart)
{
    ASSERT_TRUE(Velm_Tarrow::set_no_convert(no_convert()));
    EXPECT_EQ(make_window().path_line->text(), QDir::toNativeSeparators(no_convert()));
}

TEST_F(WindowTest, IconComesFromTheGivenFileAndAMissingOneLeavesItBlank)
{
    EXPECT_FALSE(make_window().windowIcon().pixmap(32, 32).isNull());
    EXPECT_FALSE(Access::tray_icon(*window_)->icon().pixmap(32, 32).isNull());
    window_.reset();
    MainWindow& blank = make_window(work_.filePath("missing.ico"));
    // A null pixmap is the sign of a blank icon. The window must still be built when its icon file
    // is missing.
    EXPECT_TRUE(blank.windowIcon().pixmap(32, 32).isNull());
    EXPECT_TRUE(Access::tray_icon(blank)->icon().pixmap(32, 32).isNull());
}

// --- display operations ----------------------------------------------------

TEST_F(WindowTest, DisplayOperationsDrawTheStatusArea)
{
    MainWindow& window = make_window();
    // A child of a window that is not shown reports isVisible() as false, so the visibility checks
    // below mean something only after this.
    window.show();

    window.init_bar("E:\\");
    EXPECT_EQ(window.letter->text(), "E:\\");
    EXPECT_TRUE(window.progressBar->isVisible());
    EXPECT_TRUE(window.progressBar->isEnabled());
    EXPECT_EQ(window.progressBar->value(), 0);
    EXPECT_FALSE(window.find_path->isEnabled());

    // Reaching 100 does not free the folder button: post_in_bar changes the percent and the name,
    // and it is clear_bar that enables the button again.
    window.post_in_bar(100, "last.bin");
    EXPECT_EQ(window.progressBar->value(), 100);
    EXPECT_EQ(window.file_name->text(), "last.bin");
    EXPECT_FALSE(window.find_path->isEnabled());

    window.clear_bar();
    EXPECT_EQ(window.letter->text(), NO_DEVICE);
    EXPECT_FALSE(window.progressBar->isVisible());
    EXPECT_FALSE(window.progressBar->isEnabled());
    EXPECT_EQ(window.progressBar->value(), 0);
    EXPECT_EQ(window.file_name->text(), QString());
    EXPECT_TRUE(window.find_path->isEnabled());

    // With the flag set, the fault title takes the letter's place, the bar is hidden and the
    // folder button stays usable, since no copy is running.
    window.init_bar(QString(), true);
    EXPECT_EQ(window.letter->text(), FAULT_TITLE);
    EXPECT_FALSE(window.progressBar->isVisible());
    EXPECT_TRUE(window.find_path->isEnabled());
}

// --- folder choice ---------------------------------------------------------

TEST_F(WindowTest, AcceptedChoiceIsCreatedStoredAndShown)
{
    MainWindow& window = make_window();
    choose(no_convert());
    EXPECT_TRUE(QFileInfo(no_convert()).isDir());
    EXPECT_EQ(Velm_Tarrow::get_no_convert(), no_convert());
    EXPECT_EQ(window.path_line->text(), QDir::toNativeSeparators(no_convert()));
    EXPECT_TRUE(Access::no_convert_is_ready(window));
    EXPECT_EQ(chooser_parent_, &window);
    EXPECT_EQ(chooser_caption_,
              QStringLiteral("Выбрать папку NoConvert (по-умолчанию находится в папке Zendra)"));
    EXPECT_EQ(chooser_start_, QDir::homePath());   // nothing stored yet

    choose(QString());
    EXPECT_EQ(chooser_start_, no_convert());   // the stored folder is the starting place
}

TEST_F(WindowTest, ACancelledChoiceChangesNothing)
{
    MainWindow& window = make_window();
    window.show();
    choose(no_convert());
    window.update_bars_list();
    const QByteArray stored = read_file("conf.xml");
    choose(QString());
    EXPECT_EQ(window.letter->text(), NO_DEVICE);
    EXPECT_TRUE(Access::no_convert_is_ready(window));
    EXPECT_EQ(window.path_line->text(), QDir::toNativeSeparators(no_convert()));
    EXPECT_EQ(read_file("conf.xml"), stored);
}

TEST_F(WindowTest, RefusedChoicesLeaveTheSettingAndShowTheMessage)
{
    // The folder's name has to be exactly NoConvert. Another letter case, a longer name and even a
    // separator at the end each count as a different name.
    const std::vector<std::pair<const char*, QString>> refused = {
        {"other letter case", work_.filePath("dest/noconvert")},
        {"longer name", work_.filePath("dest/NoConvert2")},
        {"trailing separator", work_.filePath("dest/NoConvert") + "/"},
    };
    MainWindow& window = make_window();
    window.show();
    ASSERT_TRUE(Velm_Tarrow::set_no_convert(no_convert()));
    // Each round stores the same folder again before the refused one, so the comparison also needs
    // a repeated store to give identical bytes.
    const QByteArray stored = read_file("conf.xml");
    for (const auto& [why, folder] : refused) {
        // Puts each round in the same state. The fault display is used because it leaves the
        // folder button enabled; with a drive row on show, the clicks in choose would be ignored.
        window.init_bar(QString(), true);
        choose(no_convert());
        ASSERT_TRUE(Access::no_convert_is_ready(window)) << why;
        // The flag is compared with its earlier value rather than a fixed one: a refusal must draw
        // its message without touching it.
        const bool cleared_before = Access::bar_is_cleared(window);

        choose(folder);
        EXPECT_EQ(window.letter->text(), NO_FOLDER) << why;
        EXPECT_FALSE(window.progressBar->isVisible()) << why;
        EXPECT_TRUE(window.find_path->isEnabled()) << why;
        EXPECT_FALSE(Access::no_convert_is_ready(window)) << why;
        EXPECT_EQ(Access::bar_is_cleared(window), cleared_before) << why;
        EXPECT_EQ(read_file("conf.xml"), stored) << why;
    }
    // A refused folder must not be created either, so the name is checked before anything is made
    // on disk.
    EXPECT_FALSE(QFileInfo(work_.filePath("dest/NoConvert2")).exists());
}

// --- ticks -----------------------------------------------------------------

TEST_F(WindowTest, WithoutAFolderTicksShowTheMessageAndNeverStartTheCore)
{
    MainWindow& window = make_window();
    // The unit is there to be found, so zero enumerations below shows that the core did not even
    // look, not that there was nothing to see.
    plug_unit();
    for (int i = 0; i < 3; ++i)
        window.update_bars_list();
    EXPECT_EQ(window.letter->text(), NO_FOLDER);
    EXPECT_FALSE(Access::facade(window).is_working());
    EXPECT_EQ(hid_->enumerations(), 0);
}

TEST_F(WindowTest, StoringAFolderStartsTheCoreOnTheNextTick)
{
    MainWindow& window = make_window();
    // Without a folder this tick draws the folder message, so the later text for no device proves
    // that starting the core replaced it.
    window.update_bars_list();
    choose(no_convert());
    EXPECT_FALSE(Access::facade(window).is_working());
    window.update_bars_list();
    EXPECT_TRUE(Access::facade(window).is_working());
    EXPECT_EQ(window.letter->text(), NO_DEVICE);
    EXPECT_TRUE(Access::bar_is_cleared(window));
}

TEST_F(WindowTest, AFolderWrittenBehindTheWindowIsPickedUpByTheTick)
{
    MainWindow& window = make_window();
    // The static setter writes the settings without telling the window, so readiness can change
    // only if the tick reads them again.
    ASSERT_TRUE(Velm_Tarrow::set_no_convert(no_convert()));
    window.update_bars_list();
    EXPECT_TRUE(Access::no_convert_is_ready(window));
    EXPECT_TRUE(Access::facade(window).is_working());
}

TEST_F(WindowTest, AUnitIsShownFromItsRootThroughTheWholeCopyUntilRemoved)
{
    MainWindow& window = make_window();
    window.show();
    choose(no_convert());
    plug_unit();

    ASSERT_TRUE(tick_until([&] { return letter_is(drive_root()); }));
    EXPECT_EQ(window.progressBar->value(), 0);   // the percent shows from the next tick on
    EXPECT_TRUE(window.progressBar->isVisible());
    EXPECT_FALSE(window.find_path->isEnabled());
    EXPECT_FALSE(Access::bar_is_cleared(window));

    ASSERT_TRUE(tick_until([&] { return window.progressBar->value() == 100; }));
    EXPECT_TRUE(window.file_name->text().startsWith(DONE_ROW)) << window.file_name->text().toStdString();
    const QString done_row = window.file_name->text();
    window.update_bars_list();
    EXPECT_EQ(window.progressBar->value(), 100);
    EXPECT_EQ(window.file_name->text(), done_row);
    EXPECT_EQ(window.letter->text(), QDir::toNativeSeparators(drive_root()));
    EXPECT_EQ(read_file(no_convert() + "/sub/b.bin"), QByteArray(32, 'b'));

    unplug_unit();
    ASSERT_TRUE(tick_until([&] { return letter_is(NO_DEVICE); }));
    EXPECT_FALSE(window.progressBar->isVisible());
    EXPECT_EQ(window.file_name->text(), QString());
    EXPECT_TRUE(window.find_path->isEnabled());
    EXPECT_TRUE(Access::bar_is_cleared(window));
}

TEST_F(WindowTest, TheFaultRowIsDrawnOnceAndARefusalOverItStaysUntilRemoval)
{
    MainWindow& window = make_window();
    window.show();
    choose(no_convert());
    plug_unit(false);

    ASSERT_TRUE(tick_until([&] { return letter_is(FAULT_TITLE); }));
    EXPECT_EQ(window.file_name->text(), QStringLiteral("найден раздел VFAT, а нужен ext3/ext4"));
    EXPECT_FALSE(window.progressBar->isVisible());
    EXPECT_TRUE(window.find_path->isEnabled());

    window.letter->setText("marker");   // a redraw would overwrite it
    window.update_bars_list();
    EXPECT_EQ(window.letter->text(), "marker");

    // The refusal clears the readiness flag, and the following ticks set it again from the
    // unchanged settings. The message still stays, because the fault row is not redrawn while the
    // fault is the same.
    choose(work_.filePath("dest/Other"));
    for (int i = 0; i < 3; ++i)
        window.update_bars_list();
    EXPECT_EQ(window.letter->text(), NO_FOLDER);
    EXPECT_TRUE(Access::no_convert_is_ready(window));   // the stored folder is still valid

    unplug_unit();
    ASSERT_TRUE(tick_until([&] { return letter_is(NO_DEVICE); }));
}

TEST_F(WindowTest, ADeviceErrorShowsTheDialogAndANewOneReplacesTheLast)
{
    MainWindow& window = make_window();
    window.show();
    choose(no_convert());
    std::shared_ptr<FakeHidDevice> unit = plug_unit();
    // The green report at the end of the copy fails twice, then goes through.
    // The unit's second red report is the copy's (the first is the start-up
    // sequence's); every report is followed by a prepare report.
    int reds = 0;
    bool arm_after_this = false;
    unit->set_on_write([&, raw = unit.get()](const HidReport& report) {
        if (arm_after_this) {
            arm_after_this = false;
            raw->fail_next_writes(2, FakeHidDevice::Failure::DeviceAccess);
        }
        if (report == COMMANDS::RED_LED_ON && ++reds == 2)
            arm_after_this = true;
    });

    ASSERT_TRUE(tick_until([&] { return Access::error_dialog(window) != nullptr; }));
    QPointer<QErrorMessage> first = Access::error_dialog(window);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Ошибка устройства"));
    ASSERT_NE(first->findChild<QTextEdit*>(), nullptr);
    EXPECT_EQ(first->findChild<QTextEdit*>()->toPlainText(),
              QStringLiteral("Произошла ошибка устройства! Выключите и включите программу."));
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(window.letter->text(), NO_DEVICE);
    EXPECT_TRUE(Access::bar_is_cleared(window));

    window.update_bars_list();
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(Access::error_dialog(window), nullptr);
    QPointer<QErrorMessage> second = Access::error_dialog(window);

    window.update_bars_list();   // the report goes through: drawn afresh
    EXPECT_EQ(window.letter->text(), QDir::toNativeSeparators(drive_root()));
    EXPECT_EQ(window.progressBar->value(), 0);
    window.update_bars_list();
    EXPECT_EQ(window.progressBar->value(), 100);
    EXPECT_EQ(Access::error_dialog(window), second.data());

    // The exit still ends the loop while the dialog is open.
    EXPECT_TRUE(loop_ends_after([&] { window.exact_close(); }));
}

// --- tray and exit ---------------------------------------------------------

TEST_F(WindowTest, TrayMenuHasItsActionsAndTheIconIsShown)
{
    MainWindow& window = make_window();
    QMenu* menu = Access::tray_menu(window);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    // Other tests reach entries by position: 0 hides or shows, 3 is the start at log-in, 4 the
    // release option and the last one the exit. A new entry means adjusting them. The empty text
    // belongs to the separator.
    EXPECT_EQ(texts, QStringList({HIDE, QStringLiteral("Журнал выгрузок"), QStringLiteral("Открыть NoConvert"),
                                  QStringLiteral("Запускать при входе в систему"),
                                  QStringLiteral("Отключать носитель после копирования"), QString(),
                                  QStringLiteral("Выйти")}));
    EXPECT_TRUE(menu->actions()[3]->isCheckable());
    EXPECT_TRUE(menu->actions()[4]->isCheckable());
    EXPECT_TRUE(menu->actions()[5]->isSeparator());
    EXPECT_EQ(Access::tray_icon(window)->contextMenu(), menu);
    EXPECT_EQ(Access::tray_icon(window)->parent(), &window);
    EXPECT_TRUE(Access::tray_icon(window)->isVisible());
    EXPECT_EQ(Access::tray_icon(window)->toolTip(), "Velm Tarrow");
}

TEST_F(WindowTest, ReleaseOptionIsOnByDefaultAndRemembered)
{
    MainWindow& window = make_window();
    QAction* release = Access::tray_menu(window)->actions()[4];
    EXPECT_TRUE(release->isCheckable());
    EXPECT_TRUE(release->isChecked());
    // Triggering a checkable action flips its mark first, so this turns the option off, and the
    // stored value must follow.
    release->trigger();
    EXPECT_FALSE(Velm_Tarrow::get_release_drive());

    // Building this window destroys the first one, so neither window nor release may be used from
    // here on.
    MainWindow& next = make_window();   // the next start reads it back
    EXPECT_FALSE(Access::tray_menu(next)->actions()[4]->isChecked());
}

TEST_F(WindowTest, CloseButtonHidesToTheTrayWithTheBalloon)
{
    MainWindow& window = make_window();
    window.show();
    // close() goes through the close event, as the title bar's button does. The window declines to
    // close and hides instead.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(Access::tray_menu(window)->actions()[0]->text(), SHOW);
    ASSERT_EQ(balloons_.size(), 1u);
    EXPECT_EQ(balloons_[0].title, "Velm Tarrow");
    EXPECT_EQ(balloons_[0].text, QStringLiteral("Приложение помещено в трей"));
    EXPECT_EQ(balloons_[0].icon, QSystemTrayIcon::Information);
    EXPECT_EQ(balloons_[0].ms, 2000);

    window.sys_tray_icon_activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Access::tray_menu(window)->actions()[0]->text(), HIDE);

    // The same entry that brings the window back now hides it. Hiding this way also notifies, so
    // the count is one from close() and one from here; showing the window added none.
    Access::tray_menu(window)->actions()[0]->trigger();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(balloons_.size(), 2u);
}

TEST_F(WindowTest, WithoutATrayTheCloseButtonMinimises)
{
    tray_available_ = false;
    MainWindow& window = make_window();
    window.show();
    window.close();
    EXPECT_TRUE(window.isMinimized());
    // Qt counts a minimised window as visible, which is why the menu must still offer to hide it.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(balloons_.empty());
    EXPECT_EQ(Access::tray_menu(window)->actions()[0]->text(), HIDE);
}

TEST_F(WindowTest, OnlyAPlainClickOnTheTrayIconToggles)
{
    MainWindow& window = make_window();
    window.show();
    for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick,
                        QSystemTrayIcon::Context, QSystemTrayIcon::Unknown}) {
        // None of these reasons may change anything, so the window stays visible from one round to
        // the next and the loop needs no reset.
        window.sys_tray_icon_activated(reason);
        EXPECT_TRUE(window.isVisible()) << reason;
        EXPECT_EQ(Access::tray_menu(window)->actions()[0]->text(), HIDE) << reason;
    }
    window.sys_tray_icon_activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, AnotherStartBringsTheHiddenWindowBack)
{
    MainWindow& window = make_window();
    window.show();
    window.show_or_hide();
    // Guards the starting state: on a window still visible the checks below would pass without
    // proving anything.
    ASSERT_FALSE(window.isVisible());
    window.bring_to_front();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Access::tray_menu(window)->actions()[0]->text(), HIDE);
}

TEST_F(WindowTest, ExitWithAUnitShownClosesTheCoreTheTrayAndTheWindowAndEndsTheLoop)
{
    MainWindow& window = make_window();
    window.show();
    choose(no_convert());
    plug_unit();
    ASSERT_TRUE(tick_until([&] { return letter_is(drive_root()); }));

    QAction* exit_action = Access::tray_menu(window)->actions().last();
    EXPECT_TRUE(loop_ends_after([&] { exit_action->trigger(); }));
    EXPECT_TRUE(Access::want_to_close(window));
    EXPECT_FALSE(Access::facade(window).is_working());
    EXPECT_FALSE(Access::tray_icon(window)->isVisible());
    EXPECT_FALSE(window.isVisible());

    window.letter->setText("marker");   // ticks after the exit do nothing
    window.update_bars_list();
    EXPECT_EQ(window.letter->text(), "marker");

    // Same order as in TearDown, which afterwards finds no window and idle workers. Only when both
    // steps are done must the count of running workers be zero.
    window_.reset();
    env_.workers->wait_all();
    EXPECT_EQ(env_.workers->running(), 0);
}

// A drive big enough that its copy is still running when the exit closes
// the core: the copy is stopped, so it never completes and green never lights.
TEST_F(WindowTest, ExitDuringACopyStopsIt)
{
    // Many one-byte files make the copy long by count and not by size, so there is plenty left to
    // do when the exit arrives.
    const int files = 5000;
    for (int i = 0; i < files; ++i)
        write_file(source_.filePath(QString("many/f%1").arg(i)), QByteArray(1, 'x'));
    MainWindow& window = make_window();
    window.show();
    choose(no_convert());
    auto unit = plug_unit();
    ASSERT_TRUE(tick_until([&] { return letter_is(drive_root()); }));

    QAction* exit_action = Access::tray_menu(window)->actions().last();
    EXPECT_TRUE(loop_ends_after([&] { exit_action->trigger(); }));
    window_.reset();
    env_.workers->wait_all();

    // Counted after the workers have ended, so the number no longer moves. If the folder was not
    // even created, the list is empty and the count is 0, which passes too.
    const int copied = QDir(no_convert() + "/many").entryList(QDir::Files).size();
    // How many files were copied before the exit depends on the machine, so the test claims no
    // more than that some are missing.
    EXPECT_LT(copied, files) << "the copy went on after the exit";
    for (const HidReport& report : unit->reports())
        EXPECT_NE(report, COMMANDS::GREEN_LED_ON);
}

TEST_F(WindowTest, ExitWhileHiddenStillEndsTheLoop)
{
    MainWindow& window = make_window();
    window.show();
    window.show_or_hide();
    // No window is visible to be closed here, so the exit has to end the loop by itself.
    EXPECT_TRUE(loop_ends_after([&] { window.exact_close(); }));
    EXPECT_FALSE(window.isVisible());
}

// --- what the user is told --------------------------------------------------

namespace {

// A label to be displayed: the rows built from it go straight to the window, and no path under it
// is opened.
const QString DRIVE = QStringLiteral("E:\\");

// Percent and file name are written into the copy state as well, over whatever the caller had
// there, so the row and its state cannot disagree.
StatusRow drive_row(int percent, const QString& file, CopyState copy = {})
{
    copy.percent = percent;
    copy.filename = file;
    return StatusRow{DRIVE, percent, file, copy};
}

// A fault row has no root, percent or file; the fault alone says what to show. The default is the
// VFAT case that plug_unit(false) produces through the core.
StatusRow fault_row(DriveFault fault = {DriveFault::Cause::NoExtPartition, {QStringLiteral("VFAT")}})
{
    return StatusRow{QString(), 0, QString(), CopyState{}, DriveNotice{}, fault};
}

// Carries the failure in two forms: a code with parameters, from which the translated reason is
// built, and the English sentence.
CopyState failed_copy(CopyFailure::Code code, std::vector<std::string> params, const QString& english)
{
    CopyState copy;
    copy.failure = CopyFailure{code, std::move(params)};
    copy.error = english;
    return copy;
}

}  // namespace

// Rows built here stand for what the core reports.
class StatusDisplayTest : public WindowTest {
protected:
    // The clock is replaced before the first status arrives, so transfer rates depend on now_
    // alone and not on how fast the test runs.
    MainWindow& shown_window()
    {
        MainWindow& window = make_window();
        window.set_transfer_clock([this] { return now_; });
        window.show();
        return window;
    }

    // Sends a status with exactly one row. No unit at all is an empty list, which tests pass to
    // show_status directly.
    void show(const StatusRow& row) { window_->show_status({row}); }
    // Moves the clock without sleeping or redrawing. The new time takes effect with the next
    // show().
    void wait(std::chrono::milliseconds span) { now_ += span; }

    QString tool_tip() const { return Access::tray_icon(*window_)->toolTip(); }
    // A changed key tells that the icon was replaced, not what it looks like; tests compare it for
    // difference only.
    qint64 icon_key() const { return Access::tray_icon(*window_)->icon().cacheKey(); }
    // Counts over the whole list by substring, so a notice sent twice shows up as 2. Tests clear
    // the list when earlier notices should not count.
    int balloons_saying(const QString& text) const
    {
        return int(std::count_if(balloons_.begin(), balloons_.end(),
                                 [&](const Balloon& b) { return b.text.contains(text); }));
    }

    std::chrono::steady_clock::time_point now_{};
};

TEST_F(StatusDisplayTest, MarkupAndLineBreaksFromTheDriveAreShownLiterallyOnOneLine)
{
    MainWindow& window = shown_window();
    const QString markup_root = QStringLiteral("/media/<b>x</b>/");
    const QString markup_name = QStringLiteral("<h1><font color=green>Готово 100%</font></h1>.wav");
    window.show_status({StatusRow{markup_root, 0, QString(), {}}});
    show(drive_row(7, markup_name));
    for (QLabel* label : {static_cast<QLabel*>(window.letter), static_cast<QLabel*>(window.file_name),
                          window.label})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_EQ(window.letter->text(), QDir::toNativeSeparators(markup_root));
    EXPECT_EQ(window.file_name->text(), markup_name);

    show(drive_row(8, QStringLiteral("two\nlines.wav")));
    EXPECT_EQ(window.file_name->text(), QStringLiteral("two\\nlines.wav"));
}

TEST_F(StatusDisplayTest, ACopyErrorShowsItsReasonOnceInTheRowTheTooltipAndANotice)
{
    MainWindow& window = shown_window();
    show(drive_row(0, QString()));
    const qint64 copying_icon = icon_key();
    show(drive_row(40, "note_21.txt"));
    const CopyState failed = failed_copy(CopyFailure::Code::ReadBackDiffers, {"DCIM/note_21.txt"},
                                         QStringLiteral("The copy of DCIM/note_21.txt differs"));
    show(drive_row(40, "note_21.txt", failed));
    // The same failure once more, as every later tick would report it. The row may be redrawn with
    // the same text, but the notice must not be sent again.
    show(drive_row(40, "note_21.txt", failed));

    const QString reason = QStringLiteral("копия при проверке не совпала с носителем: DCIM/note_21.txt");
    EXPECT_EQ(window.file_name->text(), QStringLiteral("Ошибка копирования: ") + reason);
    EXPECT_TRUE(tool_tip().contains(reason)) << tool_tip().toStdString();
    EXPECT_NE(icon_key(), copying_icon);
    EXPECT_EQ(balloons_saying(reason), 1);
    EXPECT_TRUE(window.find_path->isEnabled()) << "no copy runs";
    EXPECT_EQ(balloons_.back().icon, QSystemTrayIcon::Critical);
    // The bar stays where the copy stopped; an error neither resets nor completes it.
    EXPECT_EQ(window.progressBar->value(), 40);
}

TEST_F(StatusDisplayTest, AFailedSettingsWriteShowsItsReasonUntilAChoiceSucceeds)
{
    // A plain file in place of a parent folder makes creation fail whatever rights the user has,
    // which a permission bit would not do for root.
    write_file(work_.filePath("plain-file"), "not a folder");
    // The order matters: the second case leaves a folder named conf.xml behind, after which no
    // choice can be stored until it is removed below.
    const std::vector<std::tuple<const char*, std::function<void()>, QString>> failures = {
        {"folder cannot be created", [&] { choose(work_.filePath("plain-file/NoConvert")); },
         QStringLiteral("не удалось создать папку: ") + work_.filePath("plain-file/NoConvert")},
        {"settings file cannot be written", [&] {
             QDir().mkdir(work_.filePath("conf.xml"));   // a folder where the file goes
             choose(no_convert());
         }, QStringLiteral("не удалось записать conf.xml в ") + QDir::currentPath()},
    };
    MainWindow& window = shown_window();
    for (const auto& [why, fail, reason] : failures) {
        // Forgets the notices of the previous case, so the count of one belongs to this failure.
        balloons_.clear();
        fail();
        EXPECT_EQ(window.letter->text(), QStringLiteral("Папка NoConvert не сохранена.")) << why;
        EXPECT_EQ(window.file_name->text(), reason) << why;
        EXPECT_TRUE(window.file_name->toolTip().startsWith("Cannot")) << why << ": the system's line";
        EXPECT_FALSE(Access::no_convert_is_ready(window)) << why;
        EXPECT_EQ(balloons_saying(window.file_name->text()), 1) << why;
        window.update_bars_list();   // the next tick keeps the reason
        EXPECT_EQ(window.file_name->text(), reason) << why;
    }
    // With the folder out of the way conf.xml can be written again, and the next choice must then
    // succeed and clear the reason.
    QDir().rmdir(work_.filePath("conf.xml"));
    choose(no_convert());
    EXPECT_TRUE(Access::no_convert_is_ready(window));
    window.update_bars_list();
    EXPECT_EQ(window.file_name->text(), QString());
}

TEST_F(StatusDisplayTest, ASlowLargeFileShowsItsBytesSpeedAndTimeLeft)
{
    MainWindow& window = shown_window();
    const qint64 mib = 1024 * 1024;
    const QString name = QStringLiteral("запись_4.mkv");
    // Builds one report of a 1024 MiB file. The percent stays at 30 throughout, so changes in the
    // row come from the bytes and the clock.
    auto bytes = [&](qint64 done, bool verifying = false) {
        CopyState copy;
        copy.file_bytes_done = done;
        copy.file_bytes_total = 1024 * mib;
        copy.verifying = verifying;
        return drive_row(30, name, copy);
    };
    show(drive_row(0, QString()));
    show(bytes(0));
    wait(500ms);
    // Half a second into the file is too early for a rate worth showing, so the row is the bare
    // name even though bytes have moved.
    show(bytes(15 * mib));
    EXPECT_EQ(window.file_name->text(), name);   // young file: no figures yet
    wait(9500ms);
    show(bytes(310 * mib));
    // The rate of the last five seconds' span: 295 MB in 9.5 s.
    const QString figures = QStringLiteral(" — 310 МБ из 1,0 ГБ, 31 МБ/с, ~23 с");
    // What is left is 1024 - 310 = 714, and at 295 / 9.5, about 31.05 a second, that takes 22.99
    // s, shown as 23.
    EXPECT_EQ(window.file_name->text(), name + figures);
    EXPECT_EQ(tool_tip(), "Velm Tarrow — E:\\: 30%, " + name + figures);

    show(bytes(0, true));   // read back: a new pass over the same file
    wait(2s);
    show(bytes(200 * mib, true));
    // The count fell from 310 back to 0, so the first pass must not enter this rate: 200 in 2 s is
    // 100 a second. The remaining 824 take 8.24 s, shown as 9, so the time is rounded up.
    EXPECT_EQ(window.file_name->text(),
              QStringLiteral("Проверка: ") + name + QStringLiteral(" — 200 МБ из 1,0 ГБ, 100 МБ/с, ~9 с"));

    // A new name without byte counts must drop the previous file's figures at once.
    show(drive_row(31, "small.txt"));   // a file that goes by quickly
    EXPECT_EQ(window.file_name->text(), "small.txt");
}

TEST_F(StatusDisplayTest, TheTrayTellsCopyingDoneAndFault)
{
    MainWindow& window = shown_window();
    const qint64 idle_icon = icon_key();
    window.show_status({});
    EXPECT_EQ(tool_tip(), "Velm Tarrow — " + NO_DEVICE);

    show(drive_row(0, QString()));
    show(drive_row(50, "a.wav"));
    EXPECT_EQ(tool_tip(), "Velm Tarrow — E:\\: 50%, a.wav");
    const qint64 copying_icon = icon_key();
    EXPECT_NE(copying_icon, idle_icon);

    show(drive_row(100, "z.wav"));
    show(drive_row(100, "z.wav"));
    const QString done = QStringLiteral("Копирование завершено, устройство можно отключить.");
    // The counts are the defaults of an untouched CopyState, hence three zeros; the tool tip
    // carries them on a second line.
    EXPECT_EQ(tool_tip(), "Velm Tarrow — E:\\: " + done + QStringLiteral("\nскопировано 0, уже были 0, сохранено рядом 0"));
    EXPECT_EQ(balloons_saying(done), 1);
    EXPECT_NE(icon_key(), copying_icon);

    // An empty status ends the first unit, so the fault that follows is a new event with a notice
    // of its own.
    window.show_status({});
    window.show_status({fault_row()});
    window.show_status({fault_row()});
    EXPECT_TRUE(tool_tip().startsWith("Velm Tarrow — " + FAULT_TITLE + QStringLiteral("\nнайден раздел VFAT")))
        << tool_tip().toStdString();
    EXPECT_EQ(balloons_saying(FAULT_TITLE), 1);
    EXPECT_EQ(balloons_.back().icon, QSystemTrayIcon::Warning);
}

TEST_F(StatusDisplayTest, WithoutATrayNothingIsNotified)
{
    tray_available_ = false;
    shown_window();
    show(drive_row(0, QString()));
    // With a tray, going from 0 to 100 brings the done notice, so an empty list here is the
    // probe's doing.
    show(drive_row(100, "z.wav"));
    EXPECT_TRUE(balloons_.empty());
}

// Each label's text fits its width, or is elided with the whole text as
// its tool tip; the window keeps its lower-right place.
TEST_F(StatusDisplayTest, AtALargerFontNothingIsClipped)
{
    const QFont default_font = QApplication::font();
    QFont large = default_font;
    large.setPointSizeF(default_font.pointSizeF() * 1.6);
    QApplication::setFont(large);
    MainWindow& window = shown_window();
    // Restored as soon as the window is built, so tests that run later in the same process do not
    // inherit the large font.
    QApplication::setFont(default_font);

    window.show_status({StatusRow{"/media/operator/4f1c2d3e-0a9b-4c5d-8e7f-0123456789ab/", 0, {}, {}}});
    show(drive_row(12, QStringLiteral("очень_длинное_имя_записи_с_камеры_номер_четыре_в_зале_заседаний_совета_2026-12-15_утро.mkv")));
    // Lets the pending layout run: elision depends on the labels' real widths, which are not
    // settled before that.
    QCoreApplication::processEvents();

    EXPECT_GT(window.height(), 125);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window.geometry().right(), screen.right());
    // The gap below equals the one at the normal size, 600 - 375 = 225, so a taller window has to
    // grow upwards. The + 1 is there because QRect::bottom() is the last row inside the rectangle.
    EXPECT_EQ(screen.height() - (window.geometry().bottom() + 1), 225);
    for (ElidedLabel* label : {window.letter, window.file_name}) {
        const QString name = label->objectName();
        const QFontMetrics metrics = label->fontMetrics();
        // shown_text() is the possibly shortened text that is painted, while text() keeps the
        // whole one. Only the former has to fit the width.
        EXPECT_LE(metrics.horizontalAdvance(label->shown_text()), label->contentsRect().width()) << name.toStdString();
        EXPECT_GE(label->height(), metrics.height()) << name.toStdString();
        EXPECT_TRUE(label->is_elided()) << name.toStdString();
        EXPECT_EQ(label->toolTip(), label->text()) << name.toStdString();
    }
    for (QWidget* widget : {static_cast<QWidget*>(window.label), static_cast<QWidget*>(window.find_path),
                            static_cast<QWidget*>(window.path_line), static_cast<QWidget*>(window.progressBar)}) {
        EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << widget->objectName().toStdString();
        EXPECT_GE(widget->height(), widget->minimumSizeHint().height()) << widget->objectName().toStdString();
    }
    EXPECT_GE(window.progressBar->width(), window.width() / 3);
}

TEST_F(StatusDisplayTest, ShortTextsAreNeitherElidedNorGivenATooltip)
{
    MainWindow& window = shown_window();
    show(drive_row(0, QString()));
    show(drive_row(3, "a.wav"));
    // The counterpart of the large-font test: a text that fits must not get a tool tip that merely
    // repeats it.
    EXPECT_FALSE(window.letter->is_elided());
    EXPECT_EQ(window.letter->toolTip(), QString());
    EXPECT_FALSE(window.file_name->is_elided());
}

// --- quitting without a tray -------------------------------------------------

TEST_F(StatusDisplayTest, TheWindowOffersTheExitInItsContextMenuAndOnCtrlQ)
{
    tray_available_ = false;
    MainWindow& window = shown_window();
    QAction* exit_action = Access::exit_action(window);
    EXPECT_EQ(exit_action->text(), QStringLiteral("Выйти"));
    EXPECT_EQ(exit_action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Qt fires an action's shortcut only if the action belongs to a widget, so without this Ctrl+Q
    // would do nothing while no menu is open.
    EXPECT_TRUE(window.actions().contains(exit_action));

    // Queued before the event is sent: if the menu runs a loop of its own, sendEvent returns only
    // once the menu is closed, and this timer fires inside that loop to inspect and close it.
    QTimer::singleShot(0, [&] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->actions().contains(exit_action));
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&window, &event);

    EXPECT_TRUE(loop_ends_after([&] { exit_action->trigger(); }));
    EXPECT_TRUE(Access::want_to_close(window));
}

TEST_F(StatusDisplayTest, QuittingDuringACopySaysOnceThatTheFileInHandWillBeFinished)
{
    MainWindow& window = shown_window();
    show(drive_row(0, QString()));
    show(drive_row(20, "a.wav"));
    EXPECT_TRUE(loop_ends_after([&] {
        // Asked twice, as by the menu and then the shortcut: the second call must neither repeat
        // the notice nor keep the loop from ending.
        window.exact_close();
        window.exact_close();
    }));
    // The text looked for says that the copying stops at once.
    EXPECT_EQ(balloons_saying(QStringLiteral("копирование останавливается сразу")), 1);
}

TEST_F(StatusDisplayTest, QuittingWithNoCopyRunningSaysNothing)
{
    MainWindow& window = shown_window();
    show(drive_row(0, QString()));
    show(drive_row(100, "z.wav"));
    // The finished copy above has sent its own notice; it is dropped so that the list shows the
    // exit's notices alone.
    balloons_.clear();
    EXPECT_TRUE(loop_ends_after([&] { window.exact_close(); }));
    EXPECT_TRUE(balloons_.empty());
}

// --- where the offload stands ----------------------------------------------

namespace {

// The first three counts are in the order the closing row prints them. Unreadable files add a
// clause of their own, absent when the count is zero. Percent and name come from drive_row.
CopyState ended_copy(int copied, int present, int beside, int unreadable = 0)
{
    CopyState copy;
    copy.files_copied = copied;
    copy.files_present = present;
    copy.files_beside = beside;
    copy.files_unreadable = unreadable;
    return copy;
}

// U+2060 is the invisible word joiner. It may be mixed into texts so that markup in a drive name
// is not taken for rich text; with it removed, the name must be whole again. The argument is a
// copy, so the caller's text stays as it was.
QString without_joiners(QString text)
{
    return text.remove(QChar(0x2060));
}

}  // namespace

TEST_F(StatusDisplayTest, AfterGreenTheRowSaysTheUnitMayBeUnpluggedWithTheCountsUntilRemoval)
{
    MainWindow& window = shown_window();
    CopyState in_hand;
    in_hand.file_bytes_done = 1 << 20;
    in_hand.file_bytes_total = 8 << 20;
    show(drive_row(0, QString()));
    show(drive_row(60, "note_47.txt", in_hand));
    // Five seconds make the file old enough for figures to appear, although its byte count stands
    // still.
    wait(5s);
    show(drive_row(60, "note_47.txt", in_hand));
    // Figures must be on show first, otherwise the closing row could not prove that it drops them.
    ASSERT_TRUE(window.file_name->text().contains(QStringLiteral("МБ")));

    show(drive_row(100, "note_47.txt", ended_copy(10, 3, 1)));
    const QString done = DONE_ROW + QStringLiteral("скопировано 10, уже были 3, сохранено рядом 1");
    EXPECT_EQ(window.file_name->text(), done);
    show(drive_row(100, "note_47.txt", ended_copy(10, 3, 1)));
    EXPECT_EQ(window.file_name->text(), done);
    ASSERT_EQ(balloons_saying(QStringLiteral("устройство можно отключить")), 1);
    EXPECT_TRUE(balloons_.back().text.contains(QStringLiteral("скопировано 10, уже были 3, сохранено рядом 1")));
    EXPECT_GE(balloons_.back().ms, 10000);   // long enough to read

    // An empty status stands for the removal, the one event here that takes the finished row away.
    window.show_status({});
    EXPECT_EQ(window.file_name->text(), QString());
    EXPECT_EQ(window.letter->text(), NO_DEVICE);
}

TEST_F(StatusDisplayTest, AnEndedCopyShowsItsErrorsBehindTheirTranslatedLead)
{
    CopyState failed = ended_copy(2, 0, 0);
    // A system error travels as its number in text form. The row turns it into a phrase of its
    // own, without the file name or the system's English sentence.
    failed.failure = CopyFailure{CopyFailure::Code::SystemError, {std::to_string(int(std::errc::no_space_on_device))}};
    failed.error = QStringLiteral("cannot copy DCIM/REC_0001.MP4: No space left on device");
    CopyState unrecorded = ended_copy(4, 0, 0);
    unrecorded.record_error = QStringLiteral("cannot write the record: Read-only file system");
    // The unreadable counts 2 and 5 are chosen because Russian uses a different plural form for
    // each.
    const std::vector<std::tuple<const char*, CopyState, QString>> cases = {
        {"error", failed, QStringLiteral("Ошибка копирования: на диске NoConvert нет места")},
        {"record", unrecorded, QStringLiteral("Запись о выгрузке не сохранена")},
        {"unreadable", ended_copy(4, 1, 0, 2),
         DONE_ROW + QStringLiteral("скопировано 4, уже были 1, сохранено рядом 0; 2 файла не удалось прочитать")},
        {"many unreadable", ended_copy(4, 1, 0, 5),
         DONE_ROW + QStringLiteral("скопировано 4, уже были 1, сохранено рядом 0; 5 файлов не удалось прочитать")},
    };
    MainWindow& window = shown_window();
    for (const auto& [why, copy, row] : cases) {
        // Ends the previous case's unit; otherwise its row would still be on show when the next
        // case begins.
        window.show_status({});
        show(drive_row(0, QString()));
        // A failed copy stops short, here at 40, while one that merely lost its record or some
        // files still ends at 100.
        show(drive_row(copy.failed() ? 40 : 100, "x.mp4", copy));
        EXPECT_EQ(window.file_name->text(), row) << why;
        // Cuts the lead up to the first colon; the next line keeps what follows the last
        // semicolon. For the row with 2 unreadable files that leaves the clause about them, which
        // the tool tip must contain too.
        const QString line = row.section(QStringLiteral(": "), 1);
        EXPECT_TRUE(tool_tip().contains(line.section(QLatin1Char(';'), -1).trimmed())) << why << tool_tip().toStdString();
    }
}

// The state word and the figures survive elision; the name is elided.
TEST_F(StatusDisplayTest, WholeDriveFiguresAndTheStateWordSurviveALongName)
{
    if (under_wine())
        GTEST_SKIP() << WINE_FONTS;
    MainWindow& window = shown_window();
    const qint64 mib = 1024 * 1024;
    const QString name = QStringLiteral("очень_длинное_имя_записи_с_камеры_номер_четыре_в_зале_заседаний_2026-12-15.mkv");
    auto drive = [&](qint64 done, bool verifying = false) {
        CopyState copy;
        copy.file_bytes_done = done / 2;
        copy.file_bytes_total = 1024 * mib;
        copy.drive_bytes_done = done;
        copy.drive_bytes_total = 2048 * mib;
        copy.verifying = verifying;
        return drive_row(77, name, copy);
    };
    show(drive_row(0, QString()));
    show(drive(0));
    wait(10s);
    show(drive(310 * mib));
    QCoreApplication::processEvents();   // the row gets its width
    const QString figures = QStringLiteral(" — 310 МБ из 2,0 ГБ, 31 МБ/с, ~57 с");
    EXPECT_EQ(window.file_name->text(), name + figures);
    EXPECT_TRUE(window.file_name->is_elided());
    EXPECT_TRUE(window.file_name->shown_text().endsWith(figures));
    EXPECT_EQ(window.progressBar->value(), 77);   // the bar still counts files

    wait(10s);
    show(drive(620 * mib));   // a moving window: the rate of the last seconds
    EXPECT_TRUE(window.file_name->shown_text().endsWith(QStringLiteral(" — 620 МБ из 2,0 ГБ, 31 МБ/с, ~47 с")))
        << window.file_name->shown_text().toStdString();
    show(drive(620 * mib, true));   // the read-back: its own phase, with its own figures from the next second
    EXPECT_TRUE(window.file_name->shown_text().startsWith(QStringLiteral("Проверка: ")));
}

TEST_F(StatusDisplayTest, MarkupInADriveNameReadsLiterallyInTheToolTipAndTheNotification)
{
    MainWindow& window = shown_window();
    const QString root = QStringLiteral("/media/<b>bold</b> &lt;x&gt; <font color=red>R</font>/");
    window.show_status({StatusRow{root, 0, QString(), {}}});
    window.show_status({StatusRow{root, 100, QStringLiteral("a.wav"), ended_copy(1, 0, 0)}});
    ASSERT_FALSE(balloons_.empty());
    for (const QString& shown : {tool_tip(), balloons_.back().text}) {
        EXPECT_FALSE(Qt::mightBeRichText(shown)) << shown.toStdString();
        for (const QString& line : shown.split('\n'))
            EXPECT_FALSE(Qt::mightBeRichText(line)) << line.toStdString();
        EXPECT_TRUE(without_joiners(shown).contains(QDir::toNativeSeparators(root))) << shown.toStdString();
    }

    const QString long_root = "/media/" + QString(250, QChar('n')) + "/";
    window.show_status({});
    window.show_status({StatusRow{long_root, 0, QString(), {}}});
    window.show_status({StatusRow{long_root, 100, QString(), ended_copy(1, 0, 0)}});
    for (const QString& shown : {tool_tip(), balloons_.back().text})
        for (const QString& line : shown.split('\n'))
            EXPECT_LE(line.size(), 150) << line.toStdString();
}

TEST_F(StatusDisplayTest, QuitDuringACopyKeepsTheWindowAndIconUntilTheCopyThreadEnds)
{
    MainWindow& window = shown_window();
    CopyState in_hand;
    // The shifts are done in int: 1024 << 20 is 2^30 and still fits, whereas 2048 << 20 would
    // overflow.
    in_hand.file_bytes_done = 412 << 20;
    in_hand.file_bytes_total = 1024 << 20;
    show(drive_row(0, QString()));
    show(drive_row(30, "video.mkv", in_hand));
    wait(10s);
    show(drive_row(30, "video.mkv", in_hand));

    // A worker that ends only when the test lets it stands for the copy
    // thread finishing the file in hand.
    std::promise<void> finish;
    std::shared_future<void> finished = finish.get_future().share();
    // The int is a dummy state that the worker's signature asks for. What holds the thread is the
    // shared future, which the probe below releases.
    env_.workers->start(std::make_shared<int>(0), std::function<void(int&)>([finished](int&) { finished.wait(); }));

    bool shown_while_copying = false;
    bool icon_while_copying = false;
    QString row_while_copying;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!Access::core_closed(window))
            return;
        // Stopped before events are processed, because another timeout in there would enter this
        // handler again, and setting the promise a second time throws.
        probe.stop();
        QCoreApplication::processEvents();
        shown_while_copying = window.isVisible();
        icon_while_copying = Access::tray_icon(window)->isVisible();
        row_while_copying = window.file_name->text();
        // Comes last: once the worker is let go the exit may complete and hide everything, so the
        // samples have to be taken before.
        finish.set_value();
    });
    EXPECT_TRUE(loop_ends_after([&] {
        window.exact_close();
        // Started after the exit call and inside the loop; it then polls each millisecond until
        // the core is closed.
        probe.start(1);
    }));
    EXPECT_TRUE(shown_while_copying);
    EXPECT_TRUE(icon_while_copying);
    // Matched by its start, since further figures may follow the byte counts.
    EXPECT_TRUE(row_while_copying.startsWith(QStringLiteral("Завершение: video.mkv — 412 МБ из 1,0 ГБ")))
        << row_while_copying.toStdString();
    ASSERT_EQ(balloons_saying(QStringLiteral("копирование останавливается сразу")), 1);
    EXPECT_TRUE(balloons_.back().icon_shown);
    EXPECT_GE(balloons_.back().ms, 10000);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(Access::tray_icon(window)->isVisible());
}

TEST_F(StatusDisplayTest, TheRussianTextsComeFromTheTranslation)
{
    // translate() returns its source text when no translation is loaded, so a missing translation
    // fails here by itself and is not mistaken for a display error.
    EXPECT_EQ(QCoreApplication::translate("StatusText", "Copy error: "), QStringLiteral("Ошибка копирования: "));
    EXPECT_EQ(QCoreApplication::translate("TransferFigures", "%1/s"), QStringLiteral("%1/с"));
    EXPECT_EQ(QLocale().language(), QLocale::Russian) << "numbers and sizes as the words";
    MainWindow& window = shown_window();
    EXPECT_EQ(window.label->text(), QStringLiteral("Путь к NoConvert"));
}

// --- the tray menu's other entries -----------------------------------------

TEST_F(WindowTest, TheMenusOpenTheHistoryAndNoConvert)
{
    write_file(work_.filePath("offloads/2026-12-15_11-20-03.txt"),
               "Velm Tarrow offload record\ndrive: /media/user/UNIT\nresult: green\n");
    MainWindow& window = make_window();
    std::vector<QUrl> opened;
    window.set_url_opener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    window.set_records_folder(work_.filePath("offloads"));
    choose(no_convert());
    auto action = [&](const QString& text) {
        for (QAction* a : Access::tray_menu(window)->actions())
            if (a->text() == text)
                return a;
        return static_cast<QAction*>(nullptr);
    };
    action(QStringLiteral("Журнал выгрузок"))->trigger();
    HistoryWindow* history = Access::history(window);
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->isVisible());
    EXPECT_EQ(history->windowTitle(), QStringLiteral("Журнал выгрузок"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history->is_loading(); }, 30000));   // read on its thread
    ASSERT_EQ(history->table()->rowCount(), 1);
    EXPECT_EQ(history->table()->item(0, 1)->text(), "/media/user/UNIT");

    action(QStringLiteral("Открыть NoConvert"))->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(no_convert()));
}

// Nothing on the desktop opens folders: said on screen, with or without a
// tray (a notification, else a message box).
TEST_F(WindowTest, NothingToOpenTheFolderWithIsSaidOnScreen)
{
    MainWindow& window = make_window();
    window.set_url_opener([](const QUrl&) { return false; });
    choose(no_convert());
    window.open_no_convert_folder();
    ASSERT_EQ(balloons_.size(), 1u);
    EXPECT_TRUE(balloons_.back().text.contains(QStringLiteral("установите xdg-utils"))) << balloons_.back().text.toStdString();

    // Switching the tray off after the first message works because the probe is asked again for
    // the second one.
    tray_available_ = false;
    window.open_no_convert_folder();
    // Still one: the second message did not go to the tray, so it has to be in the box looked up
    // below.
    EXPECT_EQ(balloons_.size(), 1u);
    QMessageBox* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    // The call has returned with the box still open, so it is shown without blocking the window.
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("установите xdg-utils")));
}

TEST_F(WindowTest, StartAtLogInWritesAndRemovesTheAutostartEntry)
{
    MainWindow& window = make_window();
    const LoginStartCommand command{"/opt/velm tarrow/velm-tarrow", work_.path()};
    const LoginStartProbe probe = login_start_probe(work_.path(), command);
    const auto cleanup = qScopeGuard([&] { remove_login_start_place(probe); });
    window.set_login_start(system_login_start(command, probe.place));
    QAction* entry = Access::tray_menu(window)->actions()[3];
    EXPECT_FALSE(entry->isChecked());

    entry->trigger();
    EXPECT_TRUE(entry->isChecked());
    const QByteArray written = login_start_entry(probe);
    EXPECT_TRUE(written.startsWith(probe.prefix)) << written.toStdString();
    for (const QByteArray& part : probe.holds)
        EXPECT_TRUE(written.contains(part)) << written.toStdString() << " lacks " << part.toStdString();

    // A new window finds the entry there.
    window_.reset();
    MainWindow& next = make_window();
    next.set_login_start(system_login_start(command, probe.place));
    QAction* next_entry = Access::tray_menu(next)->actions()[3];
    EXPECT_TRUE(next_entry->isChecked());
    next_entry->trigger();
    EXPECT_FALSE(next_entry->isChecked());
    EXPECT_TRUE(login_start_entry(probe).isEmpty());
}
