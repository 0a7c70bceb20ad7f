// The window's helpers: figures, options, the folder chooser.
#include "no_convert_folder_dialog.h"
#include "program/program_options.h"
#include "transfer_figures.h"
#include "support/under_wine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>


using namespace std::chrono_literals;
using Action = ProgramOptions::Action;

TEST(TransferFiguresTest, AmountsSpeedsAndTimesReadAsTheWindowShowsThem)
{
    const qint64 mib = 1024 * 1024;
    // Each figure picks its own unit, in steps of 1024: half a MiB is 512 кБ while its total of
    // two and a half MiB reads 2,5 МБ. Times get coarser as they grow: 150 s is two and a half
    // minutes and reads ~3 мин, so the half is not cut off.
    const std::vector<std::pair<QString, QString>> cases = {
        // Sizes as the Russian locale writes them: its units, decimal comma,
        // one decimal below ten of a unit, spaced thousands.
        {TransferFigures::amount(412 * mib, 1024 * mib), QStringLiteral("412 МБ из 1,0 ГБ")},
        {TransferFigures::amount(300 * 1024, 900 * 1024), QStringLiteral("300 кБ из 900 кБ")},
        {TransferFigures::amount(mib / 2, 5 * mib / 2), QStringLiteral("512 кБ из 2,5 МБ")},
        {TransferFigures::speed(31.0 * mib), QStringLiteral("31 МБ/с")},
        {TransferFigures::speed(9.5 * mib), QStringLiteral("9,5 МБ/с")},
        {TransferFigures::speed(512.0 * 1024), QStringLiteral("512 кБ/с")},
        {TransferFigures::time_left(20s), QStringLiteral("~20 с")},
        {TransferFigures::time_left(150s), QStringLiteral("~3 мин")},
        {TransferFigures::time_left(3h + 5min), QStringLiteral("~3 ч 5 мин")},
    };
    for (const auto& [got, expected] : cases)
        EXPECT_EQ(got, expected);
}

TEST(ProgramOptionsTest, ReadsItsOptionsAndRefusesAnyOther)
{
    // One command line and what parse() must make of it. The last field has a default, so only the
    // headless lines name it.
    struct Case {
        QStringList arguments;
        Action action;
        QString path;
        bool error;
        bool headless = false;
    };
    // A refused line still carries an action: an unknown option leaves Run, and --set-no-convert
    // without its folder leaves SetNoConvert with an empty path. A caller therefore has to look at
    // the error before it acts. Qt's own -platform is refused like any unknown option, and
    // --no-verify is checked here only for being accepted.
    const std::vector<Case> cases = {
        {{}, Action::Run, {}, false},
        {{"--headless"}, Action::Run, {}, false, true},
        {{"--headless", "--no-verify"}, Action::Run, {}, false, true},
        {{"--version"}, Action::Version, {}, false},
        {{"-platform", "offscreen"}, Action::Run, {}, true},
        {{"--frobnicate"}, Action::Run, {}, true},
        {{"stray"}, Action::Run, {}, true},
        {{"--quit"}, Action::Quit, {}, false},
        {{"--help"}, Action::Help, {}, false},
        {{"--set-no-convert", "/srv/NoConvert"}, Action::SetNoConvert, "/srv/NoConvert", false},
        {{"--set-no-convert=/srv/NoConvert"}, Action::SetNoConvert, "/srv/NoConvert", false},
        {{"--set-no-convert"}, Action::SetNoConvert, {}, true},
    };
    for (const Case& c : cases) {
        const ProgramOptions options = ProgramOptions::parse(c.arguments);
        const std::string given = c.arguments.join(' ').toStdString();
        EXPECT_EQ(options.action, c.action) << given;
        EXPECT_EQ(options.path, c.path) << given;
        // The error is a text for the user; the table tells only whether there is one.
        EXPECT_EQ(!options.error.isEmpty(), c.error) << given;
        EXPECT_EQ(options.headless, c.headless) << given;
    }
}

TEST(FolderDialogTest, ATypedNoConvertThatDoesNotExistIsCreatedOnAcceptance)
{
    QTemporaryDir home;
    const QString typed = home.filePath("NoConvert");
    NoConvertFolderDialog dialog(nullptr, QStringLiteral("caption"), home.path());
    dialog.selectFile(typed);
    // A refusal would be a modal warning: close it, so the test fails, not hangs.
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    });
    // A modal warning would turn its own event loop inside this call, and that loop would fire the
    // timer, so the timer has to be set beforehand. The dialog itself was not shown, so the timer
    // does not close it by mistake.
    dialog.accept();
    EXPECT_TRUE(QDir(typed).exists());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A disk that is not mounted leaves its mount point's parent folders
// missing: nothing is made on the disk beneath, and the dialog says why.
TEST(FolderDialogTest, ANoConvertInAFolderThatIsNotThereIsRefusedAndNothingIsMade)
{
    QTemporaryDir home;
    // Two levels are missing here, and only the last one, NoConvert itself, may ever be made.
    const QString typed = home.filePath("backup/NoConvert");
    NoConvertFolderDialog dialog(nullptr, QStringLiteral("caption"), home.path());
    // Qt calls a child visible only while its window is shown, so without this the check on the
    // refusal label could not pass.
    dialog.show();
    dialog.selectFile(typed);
    QCoreApplication::processEvents();   // the dialog's own updates, as after typing
    dialog.accept();
    QCoreApplication::processEvents();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The result alone would not tell a refusal from a cancelled dialog; staying open does.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(QFileInfo::exists(home.filePath("backup")));
    EXPECT_TRUE(dialog.refusal()->isVisible());
    EXPECT_EQ(dialog.refusal()->text(),
              QStringLiteral("Папки %1 нет, поэтому NoConvert в ней не создать. Подключён ли её диск?")
                  .arg(QDir::toNativeSeparators(home.filePath("backup"))));
}

// The dialog judges the typed text once its own updates are done.
void type_into(NoConvertFolderDialog& dialog, const QString& text)
{
    // The object name is the one Qt's own file dialog gives its line edit, so this finds it only
    // while Qt's widgets are used and not the desktop's native dialog. The ASSERT below ends this
    // helper, not the calling test.
    QLineEdit* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    // Key by key, so the dialog sees every partly typed text on the way, as it does with a user.
    QTest::keyClicks(edit, text);
    QCoreApplication::processEvents();
}

TEST(FolderDialogTest, ItsButtonChoosesATypedNewNoConvertAndARefusalSaysWhyInTheDialog)
{
    if (under_wine())
        GTEST_SKIP() << "a path typed key by key ends at the drive's root in Qt's own dialog under Wine, whose "
                        "drive list refuses reading its Z: drive; a chosen path is checked there by the "
                        "dialog's acceptance test, typing on Linux and by the release check on Windows";
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath("Other"));
    struct Case {
        const char* why;
        QString typed;
        bool chosen;
    };
    const std::vector<Case> cases = {
        {"an existing folder of another name", home.filePath("Other"), false},
        {"a new folder of another name", home.filePath("Zendra/NoConvert2"), false},
        {"other letter case", home.filePath("Zendra/noconvert"), false},
        {"a new NoConvert", home.filePath("NoConvert"), true},
    };
    for (const Case& c : cases) {
        NoConvertFolderDialog dialog(nullptr, QStringLiteral("caption"), home.path());
        dialog.show();
        type_into(dialog, c.typed);
        QPushButton* button = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
        EXPECT_EQ(button->isEnabled(), c.chosen) << c.why;
        EXPECT_EQ(dialog.refusal()->isVisible(), !c.chosen) << c.why;
        if (!c.chosen) {
            EXPECT_EQ(dialog.refusal()->text(), QStringLiteral("Папка должна называться NoConvert.")) << c.why;
            dialog.accept();   // as Enter would
            EXPECT_TRUE(dialog.isVisible()) << c.why;
            EXPECT_NE(dialog.result(), QDialog::Accepted) << c.why;
            EXPECT_FALSE(QFileInfo::exists(home.filePath("Zendra"))) << c.why;
            continue;
        }
        button->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.why;
        EXPECT_TRUE(QDir(c.typed).exists()) << c.why;
        EXPECT_EQ(QDir::fromNativeSeparators(dialog.selectedFiles().value(0)), c.typed) << c.why;
    }
}

TEST(FolderDialogTest, SpeaksRussianWithQtsOwnTranslation)
{
    QTranslator translator;
    // Installed before the dialog is built, so that its buttons get their texts in Russian from
    // the start.
    ASSERT_TRUE(NoConvertFolderDialog::install_translation(translator));
    NoConvertFolderDialog dialog(nullptr, QStringLiteral("caption"), QDir::homePath());
    QDialogButtonBox* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // The application is shared by the tests of this program, so the translation is taken off
    // again for those that follow.
    QCoreApplication::removeTranslator(&translator);
}
