// The history's check and `sha256sum -c` run on the same lists agree, file
// for file: names that are not UTF-8, escaped backslashes and line feeds,
// a path longer than the system opens, lines neither takes. The same files
// listed in the offload catalog are checked alike.
#include "copy/catalog.h"
#include "interface/record_check.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The hex digits are lower case, as sha256sum itself prints them.
std::string sha256_hex(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Writes `content` at the relative `path` below `root`, folder by folder
// (openat), so that a path of any length can be made.
bool write_below(const std::string& root, const std::string& path, const std::string& content)
{
    // Each folder is opened relative to the descriptor of the one before, so no system call sees
    // the whole path and its length limit never applies. For "DCIM/a.mp4" the loop makes and opens
    // DCIM, then leaves `from` at "a.mp4" for the file. The root itself must already exist.
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t from = 0;
    for (std::size_t slash; dir >= 0 && (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
        const std::string part = path.substr(from, slash - from);
        ::mkdirat(dir, part.c_str(), 0755);
        // The result of mkdirat is not looked at: a folder that is already there fails to be made
        // but still opens here, and one that could not be made shows up as a failed open.
        const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        // A failed open puts -1 here, which ends the loop and returns false below. The parent is
        // closed by then, so nothing is left open.
        dir = next;
    }
    if (dir < 0)
        return false;
    const int fd = ::openat(dir, path.substr(from).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::close(dir);
    if (fd < 0)
        return false;
    // A short write counts as a failure. The result is kept first so that the descriptor is closed
    // whether or not the write succeeded.
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && written;
}

std::string shell_quoted(const std::string& text)
{
    // Single quotes keep the shell from interpreting backslashes, line feeds or spaces; only a
    // quote needs care, so a'b becomes 'a'\''b'.
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A status of -1 means the shell could not be started or did not exit normally, which differs from
// every exit code of sha256sum.
struct ToolResult {
    int status = -1;
    int ok = 0;       // lines "...: OK"
    int failed = 0;   // lines "...: FAILED..."
};

ToolResult sha256sum_check(const std::string& folder, const std::string& list)
{
    ToolResult result;
    // The list holds relative names, so the tool must run from inside `folder`. Its warnings go to
    // standard error and are dropped; the line for each file comes on standard output and is
    // counted below.
    const std::string command =
        "cd " + shell_quoted(folder) + " && sha256sum -c " + shell_quoted(list) + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return result;
    std::string text;
    char buffer[4096];
    // The output is read to its end before pclose, so the tool never writes into a closed pipe and
    // its exit status is its own.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, got);
    const int status = ::pclose(out);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // OK has to end the line, while FAILED may be followed by more: a file that cannot be
        // opened is reported as "FAILED open or read".
        if (line.size() >= 4 && line.compare(line.size() - 4, 4, ": OK") == 0)
            ++result.ok;
        else if (line.find(": FAILED") != std::string::npos)
            ++result.failed;
    }
    return result;
}

struct File {
    std::string path;      // as stored
    std::string content;
};

// `name` becomes part of the test's name, so it may hold only letters, digits and underscores, and
// no two cases may share one.
struct CheckCase {
    const char* name;
    std::vector<File> files;
    std::vector<std::string> lines;   // "{h:N}" stands for the hash of files[N]
    int expect_ok;                     // lines both find the same
    int expect_failed;
};

std::string expanded(std::string line, const std::vector<File>& files)
{
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string mark = "{h:" + std::to_string(i) + "}";
        // Every occurrence is replaced. The loop ends because a hash is plain hex and can never
        // contain the mark again.
        for (std::size_t at; (at = line.find(mark)) != std::string::npos;)
            line.replace(at, mark.size(), sha256_hex(files[i].content));
    }
    return line;
}

// Each folder name has 250 bytes, within the usual limit of 255 for one name, but 18 of them with
// their slashes already make 4,518 bytes, beyond the 4,096 Linux takes in one path.
std::string long_path()
{
    std::string path;
    for (int i = 0; i < 18; ++i)
        path += std::string(250, 'd') + "/";
    return path + "clip.mp4";   // 4,518 bytes
}

const std::string H0 = "{h:0}";

// A line is the hash, a space, a second space or an asterisk, then the name. A backslash before
// the hash says that the name is escaped, so "back\\slash" there means one backslash, while
// without it both backslashes belong to the name. The two cases whose second line is malformed
// keep one good line beside it, since sha256sum fails on a list with no proper line at all.
std::vector<CheckCase> cases()
{
    // This case computes its hash directly, because a mark would expand to lower case.
    const std::string upper = "UPPER";
    return {
        {"plain", {{"DCIM/a.mp4", "a"}}, {H0 + "  DCIM/a.mp4"}, 1, 0},
        {"binary_mode", {{"b.mp4", "b"}}, {H0 + " *b.mp4"}, 1, 0},
        {"not_utf8", {{"\xff\xfe clip.mp4", "latin"}}, {H0 + "  \xff\xfe clip.mp4"}, 1, 0},
        {"backslash", {{"back\\slash.mp4", "bs"}}, {"\\" + H0 + "  back\\\\slash.mp4"}, 1, 0},
        {"line_feed", {{"new\nline.mp4", "nl"}}, {"\\" + H0 + "  new\\nline.mp4"}, 1, 0},
        {"unescaped_backslash", {{"as\\\\is.mp4", "as is"}}, {H0 + "  as\\\\is.mp4"}, 1, 0},
        {"changed", {{"c.mp4", "c"}}, {std::string(64, '0') + "  c.mp4"}, 0, 1},
        {"missing", {}, {std::string(64, '0') + "  gone.mp4"}, 0, 1},
        {"longer_than_a_path", {{long_path(), "deep"}}, {H0 + "  " + long_path()}, 0, 1},
        {"bad_escape_is_no_line", {{"ok.mp4", "ok"}}, {H0 + "  ok.mp4", "\\" + H0 + "  odd\\qname.mp4"}, 1, 0},
        {"trailing_backslash_is_no_line", {{"ok.mp4", "ok"}}, {H0 + "  ok.mp4", "\\" + H0 + "  odd\\"}, 1, 0},
        {"upper_case_hex", {{"u.mp4", upper}}, {QByteArray::fromStdString(sha256_hex(upper)).toUpper().toStdString() + "  u.mp4"}, 1, 0},
    };
}

// The lines sha256sum takes, as the files of one insertion in a real
// catalog, read back as the history's check gets them.
std::vector<RecordCheck::Listed> through_catalog(const std::string& folder, const std::string& text)
{
    const QString records = QString::fromStdString(folder) + "/velm-tarrow/offloads";
    Catalog catalog(Catalog::path_beside(records), records, std::chrono::milliseconds(1000));
    std::vector<CopiedFile> files;
    // The text ends with a line feed, so the split yields an empty last piece; only pieces that
    // parse_line accepts are listed.
    for (const QByteArray& line : QByteArray::fromStdString(text).split('\n')) {
        QByteArray hash, path;
        if (RecordCheck::parse_line(line, hash, path))
            files.push_back({path.toStdString(), path.toStdString(), 1, 1, hash.toStdString(),
                             CopiedFile::Outcome::copied_and_verified});
    }
    // The insertion has to begin first: its id ties the files to it and is what they are fetched
    // by afterwards.
    const std::int64_t id = catalog.begin_insertion({"/media/unit", "/srv/NoConvert", "CAM", "u-1", "now", "r"});
    catalog.add_files(id, "/srv/NoConvert", "uuid u-1", files);
    std::vector<RecordCheck::Listed> listed;
    // The names checked are the ones read back, so a byte lost or altered in storing, as in a name
    // that is not UTF-8, would show as a difference from sha256sum.
    for (const CopiedFile& file : catalog.files_of(id))
        listed.push_back({QByteArray::fromStdString(file.sha256), QByteArray::fromStdString(file.stored)});
    return listed;
}

class RecordCheckAgreesTest : public ::testing::TestWithParam<CheckCase> {};

// Each case is judged three times over the same files: by sha256sum, by the check reading the
// list, and by the check given the catalog's entries. The tool must give the counts in the table,
// and the other two must match the tool.
TEST_P(RecordCheckAgreesTest, TheCheckAndSha256sumFindTheSame)
{
    const CheckCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string no_convert = dir.path().toStdString() + "/NoConvert";
    // write_below opens its root but does not make it, so this folder must exist before the files
    // are written.
    ASSERT_EQ(::mkdir(no_convert.c_str(), 0755), 0);
    for (const File& file : c.files)
        ASSERT_TRUE(write_below(no_convert, file.path, file.content)) << file.path.substr(0, 80);
    std::string text;
    for (const std::string& line : c.lines)
        text += expanded(line, c.files) + "\n";
    const std::string list = dir.path().toStdString() + "/list.sha256";
    ASSERT_TRUE(write_below(dir.path().toStdString(), "list.sha256", text));

    const ToolResult tool = sha256sum_check(no_convert, list);
    const RecordCheck::Outcome ours = RecordCheck::run(QString::fromStdString(list),
                                                       QString::fromStdString(no_convert),
                                                       [](int, int, const QString&) { return true; });
    // sha256sum has a single FAILED for what the check splits into missing, changed and
    // unreadable, so the three are added up before comparing.
    const int ours_failed = ours.missing.size() + ours.changed.size() + ours.unreadable.size();
    const RecordCheck::Outcome catalogued = RecordCheck::run(through_catalog(dir.path().toStdString(), text),
                                                             QString::fromStdString(no_convert),
                                                             [](int, int, const QString&) { return true; });
    const int catalogued_failed =
        catalogued.missing.size() + catalogued.changed.size() + catalogued.unreadable.size();

    // The tool is held to the table first; otherwise both sides finding nothing would pass as
    // agreement.
    EXPECT_EQ(tool.ok, c.expect_ok) << "sha256sum";
    EXPECT_EQ(tool.failed, c.expect_failed) << "sha256sum";
    EXPECT_EQ(ours.checked - ours_failed, tool.ok);
    EXPECT_EQ(ours_failed, tool.failed);
    // Without --strict, sha256sum still exits with 0 when it skips a malformed line, so such a
    // line must not keep all_same() from being true either.
    EXPECT_EQ(ours.all_same(), tool.status == 0);
    EXPECT_EQ(catalogued.checked - catalogued_failed, tool.ok) << "from the catalog";
    EXPECT_EQ(catalogued_failed, tool.failed) << "from the catalog";
    EXPECT_EQ(catalogued.all_same(), tool.status == 0) << "from the catalog";
    // QTemporaryDir cannot remove names that are not UTF-8, nor paths this long.
    EXPECT_EQ(std::system(("rm -rf " + shell_quoted(dir.path().toStdString())).c_str()), 0);
    // The counts above cannot tell the kinds of failure apart. Here the file does exist, so
    // reporting it as missing would be untrue.
    if (std::string(c.name) == "longer_than_a_path") {
        EXPECT_EQ(ours.unreadable.size(), 1) << "a path the system cannot open is not missing";
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, RecordCheckAgreesTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
