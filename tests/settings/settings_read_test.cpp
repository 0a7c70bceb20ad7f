/*
 * Writes files into a fresh working directory and checks what get_no_convert makes of them: the
 * text of the root's first child, or an empty string. Three tables, for well-formed files, files
 * without a setting and hostile ones, run through the one SettingsRead test. The tests after them
 * vary the state of conf.xml itself: missing, a folder, a FIFO, unreadable, cut short or replaced
 * during the read. A failed read shows itself here as an empty string, not as an error.
 */
#include "no_convert_dir.h"
#include "working_directory.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QString utf8(const char* text) { return QString::fromUtf8(text); }

// One row of the tables. The content is bytes, so it can hold zeros if the row passes a length:
// the UTF-16 row adds 15 units of 2 bytes, 30 in all, and the binary row gives 6 because its first
// byte is already zero.
struct StoredFile {
    std::string name;
    QByteArray content;
    QString expected;
};

// GoogleTest prints the parameter through this, by name alone, which keeps the contents of rows
// close to a megabyte out of the log.
std::ostream& operator<<(std::ostream& out, const StoredFile& file) { return out << file.name; }

class SettingsRead : public InTemporaryWorkingDirectory,
                     public ::testing::WithParamInterface<StoredFile> {};

TEST_P(SettingsRead, YieldsTheFirstChildsText)
{
    write_file(NoConvertDir::default_way, GetParam().content);
    EXPECT_EQ(NoConvertDir::get_no_convert(), GetParam().expected);
}

std::string case_name(const ::testing::TestParamInfo<StoredFile>& info) { return info.param.name; }

// Hand-edited and foreign but well-formed files.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, SettingsRead,
    ::testing::Values(
        StoredFile{"foreign_names", "<settings><folder>D:/NoConvert</folder></settings>", "D:/NoConvert"},
        StoredFile{"attributes_ignored", "<data v=\"1\"><path a=\"b\">X/NoConvert</path></data>",
                   "X/NoConvert"},
        StoredFile{"comment_before_child", "<data><!-- <path>no</path> --><path>X</path></data>", "X"},
        StoredFile{"instruction_before_child", "<data><?pi <path>no</path>?><path>X</path></data>", "X"},
        StoredFile{"declaration_and_layout",
                   "<?xml version=\"1.0\"?>\n<!-- saved -->\n<data>\n  <path>X</path>\n</data>\n", "X"},
        StoredFile{"nothing_trimmed", "<data><path> \t X \n</path></data>", " \t X \n"},
        StoredFile{"comment_inside_text", "<data><path>A<!-- c -->B<?pi?>C</path></data>", "ABC"},
        StoredFile{"text_before_nested_element", "<data><path>A<sub>B</sub>C</path></data>", "A"},
        StoredFile{"only_the_first_child", "<data><path>A</path><path>B</path></data>", "A"},
        StoredFile{"references_resolved",
                   "<data><path>&#1055;&#x41F;&amp;&lt;&gt;&quot;&apos;&#13;</path></data>",
                   utf8("ПП&<>\"'\r")},
        StoredFile{"cdata", "<data><path>a<![CDATA[<b>&amp;]]>c</path></data>", "a<b>&amp;c"},
        StoredFile{"raw_utf8", "<data><path>D:/\xd0\x9f/NoConvert</path></data>", utf8("D:/П/NoConvert")},
        StoredFile{"utf8_byte_order_mark", "\xef\xbb\xbf<data><path>X</path></data>", "X"},
        StoredFile{"declared_latin1",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><d><p>caf\xe9</p></d>",
                   utf8("caf\xc3\xa9")},
        StoredFile{"utf16_with_byte_order_mark",
                   QByteArray("\xff\xfe", 2)
                       + QByteArray(reinterpret_cast<const char*>(u"<d><p>Ж</p></d>"), 15 * 2),
                   utf8("Ж")},
        StoredFile{"doctype_without_entities", "<!DOCTYPE data><data><path>X</path></data>", "X"}),
    case_name);

// Files that hold no setting read as empty text.
INSTANTIATE_TEST_SUITE_P(
    NoSetting, SettingsRead,
    ::testing::Values(
        StoredFile{"empty_file", "", ""},
        StoredFile{"plain_text", "D:/Zendra/NoConvert", ""},
        StoredFile{"binary", QByteArray("\x00\x01\xff\xfe\x80<", 6), ""},
        StoredFile{"empty_root", "<data/>", ""},
        StoredFile{"root_with_text_only", "<data>D:/NoConvert</data>", ""},
        StoredFile{"empty_child", "<data><path/></data>", ""},
        StoredFile{"child_starting_with_element", "<data><path><x>X</x></path></data>", ""},
        StoredFile{"mismatched_end_tag", "<data><path>X</oops></data>", ""},
        StoredFile{"truncated_in_text", "<data><path>D:/NoCon", ""},
        StoredFile{"undeclared_entity", "<data><path>&nope;</path></data>", ""},
        StoredFile{"bad_character_reference", "<data><path>&#1;</path></data>", ""},
        StoredFile{"invalid_utf8", "<data><path>\xc3\x28</path></data>", ""},
        StoredFile{"unknown_encoding", "<?xml version=\"1.0\" encoding=\"no-such\"?><d><p>X</p></d>",
                   ""}),
    case_name);

QByteArray repeated(const QByteArray& unit, int times)
{
    QByteArray out;
    out.reserve(unit.size() * times);
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

QByteArray billion_laughs()
{
    QByteArray dtd = "<!DOCTYPE data [<!ENTITY l0 \"lol\">";
    // l0 is 3 characters and each level refers ten times to the one below, so l9 would expand to 3
    // * 10^9 characters.
    for (int level = 1; level <= 9; ++level)
        dtd += "<!ENTITY l" + QByteArray::number(level) + " \""
               + repeated("&l" + QByteArray::number(level - 1) + ";", 10) + "\">";
    return dtd + "]><data><path>&l9;</path></data>";
}

// Many references to one large entity: small file, gigabytes of text.
QByteArray quadratic_blowup()
{
    // 4,000 characters times 300,000 references make 1.2 billion, from a file of about 904,000
    // bytes. That is smaller than the large_text row, which is read in full, so size alone cannot
    // be the reason for the empty result.
    return "<!DOCTYPE data [<!ENTITY a \"" + QByteArray(4000, 'x') + "\">]><data><path>"
           + repeated("&a;", 300000) + "</path></data>";
}

QByteArray parameter_entities()
{
    // These references stand in the DTD, not in the text. The root holds a plain X, so the
    // expected empty result means that the document is refused as a whole.
    return "<!DOCTYPE data [<!ENTITY % p \"" + QByteArray(4000, 'x') + "\">" + repeated("%p;", 300000)
           + "]><data><path>X</path></data>";
}

// 921,600 bytes, which must still be read in full, while the over_a_mebibyte row with 1,048,576
// must not: the two rows enclose the size limit.
const QByteArray large_text(900 * 1024, 'a');

// Hostile files: refused or read quickly, never at the cost of unbounded
// memory.
INSTANTIATE_TEST_SUITE_P(
    Hostile, SettingsRead,
    ::testing::Values(
        StoredFile{"billion_laughs", billion_laughs(), ""},
        StoredFile{"quadratic_blowup", quadratic_blowup(), ""},
        StoredFile{"parameter_entities", parameter_entities(), ""},
        StoredFile{"small_internal_entity",
                   "<!DOCTYPE data [<!ENTITY z \"Zendra\">]><data><path>D:/&z;/NoConvert</path></data>", ""},
        StoredFile{"external_entity",
                   "<!DOCTYPE data [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><data><path>&x;</path></data>",
                   ""},
        StoredFile{"deep_nesting_in_child", "<data><path>X" + repeated("<a>", 200000), "X"},
        StoredFile{"deep_nesting_before_child", repeated("<a>", 300000), ""},
        StoredFile{"large_text", "<data><path>" + large_text + "</path></data>", QString(large_text)},
        StoredFile{"over_a_mebibyte", "<data><path>" + QByteArray(1024 * 1024, 'a') + "</path></data>", ""}),
    case_name);

using SettingsFileState = InTemporaryWorkingDirectory;

TEST_F(SettingsFileState, MissingOrNotAFileReadsAsEmpty)
{
    EXPECT_EQ(NoConvertDir::get_no_convert(), QString());

    ASSERT_TRUE(QDir().mkdir(NoConvertDir::default_way));
    EXPECT_EQ(NoConvertDir::get_no_convert(), QString());
    // The name has to be free again, since QFile::link fails on one that exists.
    ASSERT_TRUE(QDir().rmdir(NoConvertDir::default_way));

    ASSERT_TRUE(QFile::link("nowhere.xml", NoConvertDir::default_way));
    EXPECT_EQ(NoConvertDir::get_no_convert(), QString());
}

// A FIFO would make a plain open wait for a writer, and a device may never
// end: neither is read at all.
TEST_F(SettingsFileState, AFifoOrADeviceReadsAsEmptyWithoutWaiting)
{
    struct NotAFile {
        const char* what;
        std::function<bool()> make;
    };
    const std::vector<NotAFile> cases = {
        {"fifo", [] { return ::mkfifo("conf.xml", 0600) == 0; }},
        {"link to a character device", [] { return QFile::link("/dev/zero", "conf.xml"); }},
    };
    for (const NotAFile& c : cases) {
        ASSERT_TRUE(c.make()) << c.what;
        // The read gets its own thread so that a blocked one can be noticed after 20 seconds.
        // Giving up does not end it: get() and the future's destructor both wait for the thread,
        // so a stuck reader has to be released first.
        auto read = std::async(std::launch::async, [] { return NoConvertDir::get_no_convert(); });
        const bool finished = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!finished) {
            // Let a reader stuck on the FIFO go before failing.
            const int writer = ::open("conf.xml", O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails when nobody has the FIFO open for reading,
            // hence the check. Closing the descriptor gives the released reader end of file, so
            // that get() can return.
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_TRUE(finished) << c.what;
        EXPECT_EQ(read.get(), QString()) << c.what;
        // Frees the name for the next case; with the link, this removes the link and not the
        // device.
        ASSERT_TRUE(QFile::remove("conf.xml")) << c.what;
    }
}

TEST_F(SettingsFileState, AVanishedFileReadsAsEmpty)
{
    ASSERT_TRUE(QDir().mkpath("D"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("D/NoConvert"));
    // Reading once before the removal means that a value kept in memory would show up in the
    // second read.
    ASSERT_EQ(NoConvertDir::get_no_convert(), "D/NoConvert");
    ASSERT_TRUE(QFile::remove(NoConvertDir::default_way));
    EXPECT_EQ(NoConvertDir::get_no_convert(), QString());
}

TEST_F(SettingsFileState, AnUnreadableFileReadsAsEmpty)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    ASSERT_TRUE(QDir().mkpath("D"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("D/NoConvert"));
    ASSERT_TRUE(QFile::setPermissions(NoConvertDir::default_way, QFileDevice::WriteOwner));
    EXPECT_EQ(NoConvertDir::get_no_convert(), QString());
}

TEST_F(SettingsFileState, EveryTruncationReadsAsEmptyOrWhole)
{
    // The Cyrillic letters, the & and the brackets are stored as references, so the cuts below
    // fall inside references as well as inside tags and text. Lengths run from 0, the empty file,
    // up to the complete one.
    const QString stored = utf8(" D:/Папка & <x>/NoConvert ");
    const QByteArray whole = NoConvertDir::to_xml(stored).value();
    for (int length = 0; length <= whole.size(); ++length) {
        write_file(NoConvertDir::default_way, whole.left(length));
        const QString read = NoConvertDir::get_no_convert();
        EXPECT_TRUE(read.isEmpty() || read == stored) << length << ": " << read.toStdString();
    }
}

// Readers racing a writer and a remover see the whole setting or nothing.
TEST_F(SettingsFileState, ReadsRacingReplacementAndRemovalSeeWholeOrNothing)
{
    const QString stored = utf8("D:/Zendra/Папка/NoConvert");
    // Without the parent every store would be refused, and the reads would have nothing to race.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int round = 0; round < 300; ++round) {
            NoConvertDir::set_no_convert(stored);
            QFile::remove(NoConvertDir::default_way);
        }
        done = true;
    });
    int reads = 0;
    int torn = 0;
    // Goes on until the writer's 300 rounds are over and at least 300 reads are made, so a fast
    // writer cannot cut the test short. The threads share only done; the counters belong to this
    // one.
    while (!done || reads < 300) {
        const QString read = NoConvertDir::get_no_convert();
        if (!read.isEmpty() && read != stored)
            ++torn;
        ++reads;
    }
    // Nothing between the start of the thread and this join may return early, because destroying a
    // joinable std::thread terminates the process.
    changer.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
