// The last ways to a wrong state that a drive or the machine could open:
// a forged record line in a label or a name, times beyond what 64 bits of
// nanoseconds count, a committer that cannot start, a target in NoConvert
// that cannot be read, a list of temporaries that grows with the folders,
// names given before the record lists them.
#include "mounted_destination.h"
#include "linux_test_files.h"

#include "copy/catalog.h"
#include "copy/record_index.h"
#include "copy/temporaries_format.h"

#include <QDir>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

using Kind = MountedFileSystem::Kind;

namespace {

// The one line of `file` whose last column is `stored` after `kind`.
std::string line_of_file(const fs::path& record, const std::string& kind, const std::string& stored)
{
    for (const std::string& line : lines_of(record))
        if (line.rfind(kind + '\t', 0) == 0 && line.size() > stored.size()
            && line.compare(line.size() - stored.size() - 1, std::string::npos, '\t' + stored) == 0)
            return line;
    return "";
}

std::vector<std::string> columns_of(const std::string& line)
{
    std::vector<std::string> columns;
    std::string column;
    for (char c : line) {
        if (c == '\t') {
            columns.push_back(column);
            column.clear();
        } else {
            column += c;
        }
    }
    columns.push_back(column);
    return columns;
}

// The records a folder holds, oldest first.
std::vector<fs::path> records_in(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt")
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

void set_modified(const fs::path& file, std::int64_t seconds)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << std::strerror(errno);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    ASSERT_EQ(info.st_mtim.tv_sec, seconds) << "the drive's file system cannot keep this time";
}

// The files that a catalog imported afresh from the records in `records`
// (as an upgraded station's first start imports them) lists for the
// NoConvert `no_convert` and the drive `drive`.
std::size_t files_imported(const fs::path& records, const fs::path& no_convert, const VolumeFacts& drive)
{
    static int made = 0;
    const fs::path path = records.parent_path() / ("imported-" + std::to_string(++made) + ".sqlite");
    Catalog catalog(text_from_path(path), text_from_path(records), std::chrono::seconds(2));
    const QByteArray key = drive_key(drive.label.toUtf8(), drive.uuid.toUtf8());
    std::size_t files = 0;
    for (const Catalog::Listed& listed : catalog.insertions(1000))
        if (!key.isEmpty() && listed.no_convert == QFile::encodeName(text_from_path(no_convert))
            && drive_key(listed.label, listed.uuid) == key)
            files += static_cast<std::size_t>(listed.files);
    return files;
}

// The hash that catalog lists for the drive file `route` stored as `stored`.
std::optional<std::string> hash_imported(const fs::path& records, const fs::path& no_convert,
                                         const VolumeFacts& drive, const std::string& stored,
                                         const std::string& route, std::uint64_t size, std::int64_t modified_ns)
{
    const fs::path path = records.parent_path() / "looked-up.sqlite";
    Catalog catalog(text_from_path(path), text_from_path(records), std::chrono::seconds(2));
    const std::vector<copy_policy::Recorded> recorded =
        catalog.recorded(QFile::encodeName(text_from_path(no_convert)),
                         drive_key(drive.label.toUtf8(), drive.uuid.toUtf8()), stored, route, size, modified_ns);
    if (recorded.empty())
        return std::nullopt;
    return recorded.front().sha256;
}

}  // namespace

// The drive is a real ext4 file system of its own (a loop image), so its
// label, its UUID and its times are what a unit's drive can hold.
class Ext4Drive : public CopyTreeTest {
protected:
    std::string mount_drive(const std::string& options)
    {
        drive_.ext4_options = options;
        std::string skip = drive_.mount(Kind::ext4, root_ / "drive-mnt");
        if (!skip.empty())
            return "ext4 drive: " + skip;
        source_ = root_ / "drive-mnt";
        return "";
    }
    void TearDown() override
    {
        drive_.unmount();
        CopyTreeTest::TearDown();
    }

    MountedFileSystem drive_;
};

// A label holds a line feed and a forged header line; a name holds line
// feeds and tabs. In the record they are data: the header and the files
// are as written, and the index takes the record's files for its own
// NoConvert only, names intact.
TEST_F(Ext4Drive, ALabelOrANameWithAForgedLineIsDataInTheRecordNeverStructure)
{
    const std::string skip = mount_drive("-I 256 -L \"$(printf 'x\\nfiles (')\"");
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const std::string odd_name = "clip\nfiles (\tforged.mp4";
    put(source_, "a.mp4", "first");
    put(source_, odd_name, "second");

    const CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    const std::vector<fs::path> records = records_in(records_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(has_line(records[0], "label: x\\nfiles (")) << "the label is written escaped";
    for (const std::string& line : lines_of(records[0]))
        EXPECT_NE(line.rfind("files (", 0) == 0 && line.find("what happened") == std::string::npos, true)
            << "a line of the drive's: " << line;

    const VolumeFacts drive = volume_facts(text_from_path(source_));
    EXPECT_EQ(files_imported(records_, destination_, drive), 2u);
    EXPECT_EQ(files_imported(records_, root_ / "another" / "NoConvert", drive), 0u)
        << "another NoConvert took this record's files";
    struct stat info {};
    ASSERT_EQ(::stat((destination_ / odd_name).c_str(), &info), 0);
    EXPECT_TRUE(hash_imported(records_, destination_, drive, odd_name, odd_name, 6,
                              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000
                                  + info.st_mtim.tv_nsec))
        << "the odd name is found again as it is";
}

// A record of the form an unescaped writer left, a forged header line in
// its label, counts for nothing.
TEST_F(CopyTreeTest, ARecordWithAForgedHeaderLineIsNotTrusted)
{
    const std::string entry = "copied-and-verified\t5\t0\t" + std::string(64, 'a') + "\tclip.mp4";
    std::ofstream(records_ / "2026-01-01_00-00-00.txt", std::ios::binary)
        << "Velm Tarrow offload record\n"
        << "drive: /media/unit\n"
        << "label: x\n"
        << "files (what happened, size, modified, SHA-256, path in NoConvert, path on the drive "
           "where it differs):\n"
        << entry << '\n'
        << "no-convert: /elsewhere/NoConvert\n"
        << "started: 2026-01-01T00:00:00.000+00:00\n";
    std::ofstream(records_ / "2026-01-01_00-00-01.txt", std::ios::binary)
        << "Velm Tarrow offload record\n"
        << "drive: /media/unit\n"
        << "no-convert: " << destination_.string() << "\n"
        << "started: 2026-01-01T00:00:00.000+00:00\n"
        << "read-back: yes\n"
        << "files (what happened, size, modified, SHA-256, path in NoConvert, path on the drive "
           "where it differs):\n"
        << entry << "\tclip.mp4\textra column\n";
    const VolumeFacts drive{"x", ""};
    EXPECT_EQ(files_imported(records_, destination_, drive), 0u);
    EXPECT_EQ(files_imported(records_, "/elsewhere/NoConvert", drive), 0u);
}

// ext4 keeps times from 1901 to 2446; 64 bits of nanoseconds end in 2262.
// Such a drive goes green, and its record shows the time held to the edge.
TEST_F(Ext4Drive, TimesIn1901And2400AreClampedAndTheDriveGoesGreen)
{
    const std::string skip = mount_drive("-I 256");
    if (!skip.empty())
        GTEST_SKIP() << skip;
    constexpr std::int64_t EARLY = -2147472000;   // 1901-12-14
    constexpr std::int64_t LATE = 13569465600;    // 2400-01-01
    put(source_, "early.mp4", "from 1901");
    put(source_, "late.mp4", "from 2400");
    set_modified(source_ / "early.mp4", EARLY);
    set_modified(source_ / "late.mp4", LATE);

    const CopyState first = run_copy();
    ASSERT_EQ(first.percent, 100) << first.error.toStdString();
    EXPECT_EQ(first.files_copied, 2);
    const std::vector<fs::path> records = records_in(records_);
    ASSERT_EQ(records.size(), 1u);
    const std::vector<std::string> early = columns_of(line_of_file(records[0], "copied-and-verified", "early.mp4"));
    const std::vector<std::string> late = columns_of(line_of_file(records[0], "copied-and-verified", "late.mp4"));
    ASSERT_EQ(early.size(), 5u);
    ASSERT_EQ(late.size(), 5u);
    EXPECT_EQ(early[2], std::to_string(EARLY * 1'000'000'000));
    EXPECT_EQ(late[2], std::to_string(LLONG_MAX)) << "clamped to the last nanosecond 64 bits count";

    const CopyState second = run_copy();
    ASSERT_EQ(second.percent, 100) << second.error.toStdString();
    EXPECT_EQ(second.files_present, 2) << "the copies are known again by their times";
}

// A committer the system refuses (its limit of tasks): the copy ends with
// an error and without green, nothing is named, nothing waits for ever,
// and the next insertion completes.
TEST_F(CopyTreeTest, ACommitThreadThatCannotStartEndsTheCopyWithoutGreen)
{
    put(source_, "a.mp4", "a");
    put(source_, "b.mp4", "b");
    CopyOptions options;
    options.copier.start_commit_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
    };
    const CopyState refused = run_copy(options);
    EXPECT_LT(refused.percent, 100);
    EXPECT_TRUE(refused.error.contains("Cannot start the thread")) << refused.error.toStdString();
    EXPECT_TRUE(files_below(destination_).empty());
    const std::vector<fs::path> records = records_in(records_);
    ASSERT_EQ(records.size(), 1u);
    bool said = false;
    for (const std::string& line : lines_of(records[0]))
        said = said || (line.rfind("result: error: Cannot start the thread", 0) == 0);
    EXPECT_TRUE(said) << "the record names the reason";

    const CopyState next = run_copy();
    EXPECT_EQ(next.percent, 100) << next.error.toStdString();
    EXPECT_EQ(next.files_copied, 2);
}

// A same-sized file in NoConvert that the program may not read is not
// proven the drive's: the drive's file goes beside it and the unit goes
// green; the unreadable one stays as it was.
TEST_F(CopyTreeTest, AnUnreadableTargetGetsTheDrivesFileBesideItAndGreen)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the copy as another, unprivileged user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    put(source_, "clip.mp4", "the drive's");
    put(destination_, "clip.mp4", "someone's!!");
    fs::permissions(destination_ / "clip.mp4", fs::perms::none);
    ASSERT_EQ(::system(("chmod 755 '" + root_.string() + "' && chown nobody '" + destination_.string()
                        + "' && chown -R nobody '" + records_.string() + "'")
                           .c_str()),
              0);
    for (int insertion = 0; insertion < 2; ++insertion) {
        const int status = in_child([&] {
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(9);
            const CopyState state = run_copy();
            ::_exit(state.percent == 100 ? 0 : 1);
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "insertion " << insertion;
    }
    EXPECT_EQ(read(destination_ / "clip (2).mp4"), "the drive's");
    EXPECT_FALSE(fs::exists(destination_ / "clip (3).mp4")) << "the second insertion finds it present";
    EXPECT_EQ(read(destination_ / "clip.mp4"), "someone's!!");
}

// Where a file system has no unnamed temporaries (exFAT through FUSE), a
// copy through many folders keeps its list of temporaries as short as the
// names in use.
TEST_F(MountedDestination, TheListOfTemporariesStaysBoundedAcrossManyFolders)
{
    const std::string skip = mount_destination(Kind::exfat);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    constexpr int FOLDERS = 60;
    for (int folder = 0; folder < FOLDERS; ++folder)
        put(source_, "f" + std::to_string(folder) + "/clip.mp4", "clip " + std::to_string(folder));
    const fs::path lists = records_.parent_path() / "temporaries";
    std::size_t longest = 0;
    CopyOptions options;
    options.copier.batch_files = 2;
    options.copier.before_flush = [&](std::size_t) {
        if (!fs::exists(lists))
            return;
        for (const auto& list : fs::directory_iterator(lists))
            longest = std::max(longest, lines_of(list.path()).size());
    };
    const CopyState state = run_copy(options);
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_GT(longest, 0u) << "named temporaries were listed";
    // Two batches in hand, the spare names of one folder, and what a
    // rewrite lets stand.
    EXPECT_LE(longest, 4u * 16u + 16u) << "the list grew with the folders";
    EXPECT_TRUE(temporaries(destination_).empty());
}

// Each batch's lines stand in the record, on the disk, before any of its
// names is given: whenever a file stands under its name, the record file
// lists it.
TEST_F(CopyTreeTest, EveryFileNamedIsInTheRecordFileBeforeItsNameIsGiven)
{
    // A drive with a UUID, so that its records count for it.
    MountedFileSystem drive;
    drive.ext4_options = "-I 256 -U 6b1d7a52-2c1e-4d8e-9f51-0a0000000004";
    const std::string skip = drive.mount(Kind::ext4, root_ / "drive-mnt");
    if (!skip.empty())
        GTEST_SKIP() << "ext4 drive: " << skip;
    source_ = root_ / "drive-mnt";
    for (int file = 0; file < 7; ++file)
        put(source_, "clip" + std::to_string(file) + ".mp4", "clip " + std::to_string(file));
    std::vector<std::string> unlisted;
    CopyOptions options;
    options.copier.batch_files = 3;
    options.copier.file_placed = [&](const CopiedFile& file) {
        if (file.outcome == CopiedFile::Outcome::present)
            return;
        const std::vector<fs::path> records = records_in(records_);
        if (records.empty() || line_of_file(records.back(), "naming", file.stored).empty())
            unlisted.push_back(file.stored);
    };
    const CopyState state = run_copy(options);
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_TRUE(unlisted.empty()) << unlisted.size() << " named before the record listed them, first "
                                  << (unlisted.empty() ? "" : unlisted.front());
    // A crash while a batch is named leaves its "naming" lines: they are
    // never taken as files standing in NoConvert.
    const std::vector<fs::path> records = records_in(records_);
    const fs::path crashed = root_ / "crashed";
    fs::create_directories(crashed);
    std::ofstream cut(crashed / records.back().filename(), std::ios::binary);
    std::size_t naming = 0;
    for (const std::string& line : lines_of(records.back())) {
        if (line.rfind("copied-", 0) == 0 || line.rfind("ended: ", 0) == 0)
            continue;
        naming += line.rfind("naming\t", 0) == 0 ? 1 : 0;
        cut << line << '\n';
    }
    cut.close();
    EXPECT_EQ(naming, 7u);
    const VolumeFacts facts = volume_facts(text_from_path(source_));
    EXPECT_EQ(files_imported(crashed, destination_, facts), 0u);
    EXPECT_EQ(files_imported(records_, destination_, facts), 7u);
    EXPECT_EQ(files_imported(records_, destination_, VolumeFacts{}), 0u)
        << "a drive with neither UUID nor label took another drive's records";
    EXPECT_EQ(files_imported(records_, destination_,
                             VolumeFacts{facts.label, "6b1d7a52-2c1e-4d8e-9f51-0a00000000ff"}),
              0u)
        << "a drive of another UUID took this drive's records";
}

// An earlier record vouches for a stored file only for the very drive file
// it lists: the same drive (its UUID) and the same path on it. Another
// unit's file, or another file of this drive, of the same name in NoConvert,
// size and time is compared by its bytes and lands too.
struct VouchCase {
    const char* name;
    bool stranger_first;       // NoConvert holds another a.txt (of another size) first
    const char* first_route;   // on the first drive
    const char* second_route;  // on the second drive (or added to the first)
    bool same_drive;
};

class VouchTest : public CopyTreeTest, public ::testing::WithParamInterface<VouchCase> {
protected:
    std::string mount(MountedFileSystem& drive, const char* uuid, const fs::path& at)
    {
        drive.ext4_options = std::string("-I 256 -U ") + uuid;
        std::string skip = drive.mount(Kind::ext4, at);
        return skip.empty() ? "" : "ext4 drive: " + skip;
    }
    void TearDown() override
    {
        second_.unmount();
        first_.unmount();
        CopyTreeTest::TearDown();
    }
    MountedFileSystem first_, second_;
};

TEST_P(VouchTest, ARecordVouchesOnlyForItsOwnDriveFile)
{
    const VouchCase& c = GetParam();
    constexpr std::int64_t TIME = 1'700'000'000;
    std::string skip = mount(first_, "6b1d7a52-2c1e-4d8e-9f51-0a0000000001", root_ / "first");
    if (skip.empty() && !c.same_drive)
        skip = mount(second_, "6b1d7a52-2c1e-4d8e-9f51-0a0000000002", root_ / "second");
    if (!skip.empty())
        GTEST_SKIP() << skip;
    if (c.stranger_first)
        put(destination_, "a.txt", "a stranger's file");
    source_ = root_ / "first";
    put(source_, c.first_route, "unit one!");
    set_modified(source_ / c.first_route, TIME);
    CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();

    source_ = root_ / (c.same_drive ? "first" : "second");
    put(source_, c.second_route, "unit two!");
    set_modified(source_ / c.second_route, TIME);
    state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();

    std::vector<std::string> contents;
    for (const std::string& file : files_below(destination_))
        contents.push_back(read(destination_ / file));
    std::sort(contents.begin(), contents.end());
    std::vector<std::string> expected{"unit one!", "unit two!"};
    if (c.stranger_first)
        expected.insert(expected.begin(), "a stranger's file");
    EXPECT_EQ(contents, expected) << "a drive file was taken as present by another's record";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, VouchTest,
    ::testing::Values(VouchCase{"another_drive_same_route", false, "a.txt", "a.txt", false},
                      VouchCase{"another_drive_beside_name", true, "a.txt", "a (2).txt", false},
                      VouchCase{"same_drive_beside_name", true, "a.txt", "a (2).txt", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The list of temporaries belongs to the NoConvert folder, not to the path
// that leads to it: a leftover listed while NoConvert was reached one way
// is removed when it is reached through a linked parent.
TEST_F(CopyTreeTest, LeftoversAreSweptWhateverPathLeadsToNoConvert)
{
    const fs::path real = root_ / "real" / "NoConvert";
    fs::create_directories(real);
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    const std::string leftover = ".velm-0123456789abcdef.part";
    put(real, leftover, "left by a crash");
    const fs::path list = Downloader::temporaries_list_of(text_from_path(records_), real);
    fs::create_directories(list.parent_path());
    std::ofstream(list, std::ios::binary) << temporaries_format::line_of(leftover) << '\n';
    destination_ = root_ / "link" / "NoConvert";
    store_destination(destination_.string());
    put(source_, "clip.mp4", "clip");

    const CopyState state = run_copy();

    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_FALSE(fs::exists(real / leftover)) << "the leftover was not swept";
    EXPECT_EQ(read(real / "clip.mp4"), "clip");
}

// A NoConvert in memory (tmpfs, ramfs) loses everything at a restart: the
// copy is refused with the reason, nothing is written, no green.
class MemoryDestination : public CopyTreeTest, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override
    {
        if (!mounted_.empty())
            ::umount2(mounted_.c_str(), MNT_DETACH);
        CopyTreeTest::TearDown();
    }
    fs::path mounted_;
};

TEST_P(MemoryDestination, IsRefusedWithItsReason)
{
    const std::string kind = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a " << kind << " needs root";
    const fs::path memory = root_ / "memory";
    fs::create_directories(memory);
    if (::mount(kind.c_str(), memory.c_str(), kind.c_str(), 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a " << kind << " here: " << std::strerror(errno);
    mounted_ = memory;
    destination_ = memory / "NoConvert";
    fs::create_directories(destination_);
    store_destination(destination_.string());
    put(source_, "clip.mp4", "clip");

    const CopyState state = run_copy();

    EXPECT_LT(state.percent, 100);
    EXPECT_TRUE(state.error.contains(QString::fromStdString("is on " + kind + ", which keeps files in memory only")))
        << state.error.toStdString();
    EXPECT_TRUE(fs::is_empty(destination_));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoryDestination, ::testing::Values("tmpfs", "ramfs"),
                         [](const auto& info) { return std::string(info.param); });
