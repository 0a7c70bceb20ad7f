/*
 * Stores folders through set_no_convert in a fresh working directory and compares conf.xml byte
 * for byte with the expected form. A successful store creates the last folder of the path, writes
 * the path as pure ASCII XML and replaces the old file completely. A refused store after a valid
 * one must return false, print exactly one line and leave the file unchanged. FileSizeLimit
 * provokes the hardest refusal, a failure during the write itself.
 */
#include "no_convert_dir.h"
#include "working_directory.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <signal.h>
#include <sys/resource.h>

namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

struct WrittenForm {
    const char* name;
    QString path;
    QByteArray bytes;   // the whole settings file
};

std::ostream& operator<<(std::ostream& out, const WrittenForm& form) { return out << form.name; }

class SettingsWrittenForm : public InTemporaryWorkingDirectory,
                            public ::testing::WithParamInterface<WrittenForm> {};

TEST_P(SettingsWrittenForm, WritesTheExactBytesAndReadsTheSameTextBack)
{
    const WrittenForm& form = GetParam();
    // Only the parent is made here; the last folder is left to set_no_convert, which the final
    // check confirms.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(form.path).path()));
    ASSERT_TRUE(NoConvertDir::set_no_convert(form.path));

    const QByteArray written = read_file(NoConvertDir::default_way);
    EXPECT_EQ(written, form.bytes);
    // Characters outside ASCII must be written as references, as U+041F is with &#1055;, so the
    // file needs no encoding declaration to be read correctly.
    for (char byte : written)
        EXPECT_LT(static_cast<unsigned char>(byte), 0x80u);
    EXPECT_EQ(NoConvertDir::to_xml(form.path).value_or(QByteArray()), form.bytes);
    EXPECT_EQ(NoConvertDir::get_no_convert(), form.path);
    EXPECT_TRUE(QFileInfo(form.path).isDir());
}

// One reference is written per code point, not per UTF-16 unit: U+1F600 becomes 128512, not two
// surrogates. A carriage return needs a reference because an XML parser turns a literal one into a
// line break, while tabs and line breaks survive as they are. Escaping > keeps ]]> out of the
// text, where XML forbids it.
INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsWrittenForm,
    ::testing::Values(
        WrittenForm{"plain", "D:/Zendra/NoConvert", "<data><path>D:/Zendra/NoConvert</path></data>"},
        WrittenForm{"cyrillic", utf8("D:/Папка/NoConvert"),
                    "<data><path>D:/&#1055;&#1072;&#1087;&#1082;&#1072;/NoConvert</path></data>"},
        WrittenForm{"latin_accent", utf8("caf\xc3\xa9/NoConvert"),
                    "<data><path>caf&#233;/NoConvert</path></data>"},
        WrittenForm{"outside_the_basic_plane", utf8("\xf0\x9f\x98\x80/NoConvert"),
                    "<data><path>&#128512;/NoConvert</path></data>"},
        WrittenForm{"markup_characters", "a&b<c>d]]>e/NoConvert",
                    "<data><path>a&amp;b&lt;c&gt;d]]&gt;e/NoConvert</path></data>"},
        WrittenForm{"quotes_stay_literal", "it's \"here\"/NoConvert",
                    "<data><path>it's \"here\"/NoConvert</path></data>"},
        WrittenForm{"surrounding_spaces", "  spaced /NoConvert  ",
                    "<data><path>  spaced /NoConvert  </path></data>"},
        WrittenForm{"tab_and_line_break", "a\tb\nc/NoConvert",
                    "<data><path>a\tb\nc/NoConvert</path></data>"},
        WrittenForm{"carriage_return_survives", "a\r\nb\r/NoConvert",
                    "<data><path>a&#13;\nb&#13;/NoConvert</path></data>"}),
    [](const auto& info) { return std::string(info.param.name); });

using SettingsWrite = InTemporaryWorkingDirectory;

TEST_F(SettingsWrite, CreatesTheLastFolderInsideAnExistingParent)
{
    ASSERT_TRUE(QDir().mkpath("backup"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("backup/NoConvert"));
    EXPECT_TRUE(QFileInfo("backup/NoConvert").isDir());
    ASSERT_TRUE(NoConvertDir::set_no_convert("NoConvert"));
    EXPECT_TRUE(QFileInfo("NoConvert").isDir());
}

// A backup disk that is not mounted leaves the path to its NoConvert
// missing: nothing of it is made on the disk beneath (where every later
// copy would go green), the stored folder stays, and one line says why.
TEST_F(SettingsWrite, NeverCreatesMissingParents)
{
    ASSERT_TRUE(QDir().mkpath("old"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("old/NoConvert"));
    const QByteArray before = read_file(NoConvertDir::default_way);
    for (const QString path : {"media/backup/NoConvert", "media/NoConvert", "deep/er/still/NoConvert"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(NoConvertDir::set_no_convert(path)) << path.toStdString();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_NE(printed.find("is not an existing folder"), std::string::npos) << printed;
        // The first component is enough to check: for media/backup/NoConvert nothing deeper can
        // exist without media.
        EXPECT_FALSE(QFileInfo::exists(path.section('/', 0, 0))) << path.toStdString();
        EXPECT_EQ(read_file(NoConvertDir::default_way), before);
    }
    EXPECT_EQ(NoConvertDir::prepare_folder("media/NoConvert"), NoConvertDir::FolderProblem::ParentMissing);
}

TEST_F(SettingsWrite, LeavesWhatAlreadyStandsAtThePath)
{
    ASSERT_TRUE(QDir().mkpath("plain"));
    write_file("plain/NoConvert", "a file, not a folder");
    ASSERT_TRUE(QDir().mkpath("kept/NoConvert"));
    write_file("kept/NoConvert/old.bin", "old");

    // A plain file at the last name is no reason to refuse: the path is stored and the file left
    // alone, so a true result does not promise that a folder is there.
    ASSERT_TRUE(NoConvertDir::set_no_convert("plain/NoConvert"));
    EXPECT_TRUE(QFileInfo("plain/NoConvert").isFile());
    EXPECT_EQ(read_file("plain/NoConvert"), "a file, not a folder");
    EXPECT_EQ(NoConvertDir::get_no_convert(), "plain/NoConvert");

    ASSERT_TRUE(NoConvertDir::set_no_convert("kept/NoConvert"));
    EXPECT_EQ(read_file("kept/NoConvert/old.bin"), "old");
}

TEST_F(SettingsWrite, ReplacesThePreviousFileAndLeavesNoTemporaryFiles)
{
    // The first path has 210 characters and the second 15, so overwriting in place without
    // truncation would leave 195 stale bytes at the end.
    ASSERT_TRUE(QDir().mkdir(QString(200, 'x')));
    ASSERT_TRUE(QDir().mkdir("short"));
    ASSERT_TRUE(NoConvertDir::set_no_convert(QString(200, 'x') + "/NoConvert"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("short/NoConvert"));
    EXPECT_EQ(read_file(NoConvertDir::default_way), "<data><path>short/NoConvert</path></data>");
    // Hidden names are listed too, since a temporary file may begin with a dot.
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"conf.xml"});
}

TEST_F(SettingsWrite, TheFileNameIsResolvedAgainstTheWorkingDirectory)
{
    const QString first = QDir::currentPath();
    ASSERT_TRUE(QDir().mkpath("first"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("first/NoConvert"));
    ASSERT_TRUE(QDir().mkpath("elsewhere/second"));

    ASSERT_TRUE(QDir::setCurrent("elsewhere"));
    EXPECT_EQ(NoConvertDir::get_no_convert(), QString());
    ASSERT_TRUE(NoConvertDir::set_no_convert("second/NoConvert"));
    EXPECT_TRUE(QFileInfo("second/NoConvert").isDir());

    ASSERT_TRUE(QDir::setCurrent(first));
    EXPECT_EQ(NoConvertDir::get_no_convert(), "first/NoConvert");
    EXPECT_FALSE(QFileInfo::exists("second"));
}

// A refused store prints one line, keeps the old settings file and returns
// false.
struct RefusedStore {
    const char* name;
    std::function<void()> prepare;
    QString path;
};

std::ostream& operator<<(std::ostream& out, const RefusedStore& store) { return out << store.name; }

class SettingsRefusedStore : public InTemporaryWorkingDirectory,
                             public ::testing::WithParamInterface<RefusedStore> {};

TEST_P(SettingsRefusedStore, KeepsTheOldFileAndSaysSoInOneLine)
{
    ASSERT_TRUE(QDir().mkpath("old"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("old/NoConvert"));
    GetParam().prepare();
    // Taken after prepare, which may replace conf.xml: in the folder case read_file gives empty
    // bytes both before and after the store.
    const QByteArray before = read_file(NoConvertDir::default_way);

    ::testing::internal::CaptureStdout();
    const bool stored = NoConvertDir::set_no_convert(GetParam().path);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(stored);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(read_file(NoConvertDir::default_way), before);
}

// The obstacles differ in kind: a parent that is a file, a link leading nowhere, no path at all,
// U+0001, which XML 1.0 forbids even as a reference, and a settings name occupied by a folder.
INSTANTIATE_TEST_SUITE_P(
    Failures, SettingsRefusedStore,
    ::testing::Values(
        RefusedStore{"parent_is_a_file", [] { write_file("blocker", "x"); },
                     "blocker/NoConvert"},
        RefusedStore{"dangling_link_at_the_path",
                     [] { ASSERT_TRUE(QFile::link("nowhere", "dangling")); }, "dangling"},
        RefusedStore{"empty_path", [] {}, ""},
        RefusedStore{"character_xml_cannot_carry", [] {}, QString("bad\x01/NoConvert")},
        RefusedStore{"settings_file_is_a_folder",
                     [] {
                         ASSERT_TRUE(QFile::remove(NoConvertDir::default_way));
                         ASSERT_TRUE(QDir().mkdir(NoConvertDir::default_way));
                     },
                     "NoConvert"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWrite, CharacterXmlCannotCarryCreatesNoFolder)
{
    EXPECT_FALSE(NoConvertDir::set_no_convert(QString("bad\x01") + "/NoConvert"));
    EXPECT_FALSE(QFileInfo::exists(QString("bad\x01")));
}

// A write that fails half way (here: the file size limit) must not leave a
// truncated settings file behind.
class FileSizeLimit {
public:
    // The limit covers each file the process writes, not just conf.xml, so the object should live
    // only around the call under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // A write beyond the limit raises SIGXFSZ, which by default ends the process; with the
        // signal ignored, the write fails with EFBIG instead.
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        // Only the soft limit is lowered. An unprivileged process may raise it again up to the
        // hard limit, but could not undo a lowered hard limit.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit goes back first, so that the low limit is never in force together with the
        // restored signal action.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(SettingsWrite, AFailedWriteKeepsTheOldFileWhole)
{
    ASSERT_TRUE(QDir().mkpath("old"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("old/NoConvert"));
    const QByteArray before = read_file(NoConvertDir::default_way);
    const QString longer = QString(30, QChar(0x416)) + "/NoConvert";   // 7 bytes a letter
    // Without this parent the store would be refused before writing anything, and the limit would
    // not be reached.
    ASSERT_TRUE(QDir().mkpath(QString(30, QChar(0x416))));

    ::testing::internal::CaptureStdout();
    bool stored = true;
    {
        // The old file has 39 bytes, which makes the limit 55, while the new one needs 12 + 210 +
        // 10 + 14 = 246, so its write cannot complete. The block lifts the limit before any later
        // file work.
        FileSizeLimit limit(before.size() + 16);
        stored = NoConvertDir::set_no_convert(longer);
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_FALSE(stored);
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_EQ(read_file(NoConvertDir::default_way), before);
    EXPECT_EQ(NoConvertDir::get_no_convert(), "old/NoConvert");
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"conf.xml"});
}

}  // namespace
