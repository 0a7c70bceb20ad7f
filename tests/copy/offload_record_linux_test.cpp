// Verified offload: every copy is read back from the destination's disk and
// compared before it gets its name, and every insertion leaves a record
// that sha256sum re-checks from NoConvert.
#include "copy_test_tree.h"
#include "linux_test_files.h"
#include "mounted_file_system.h"

#include "copy/record_index.h"
#include "copy/sqlite_db.h"
#include "device/downloader.h"
#include "platform/worker_threads.h"

#include <QCryptographicHash>
#include <QDir>

#include <fcntl.h>
#include <unistd.h>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <set>

using Kind = MountedFileSystem::Kind;

namespace {

fs::path companion_of(const QString& record)
{
    return path_from_text(record.chopped(4) + ".sha256");
}

// Changes the first byte of `content` where the disk holds it, beneath the
// mounted file system, so its page cache still holds the bytes as copied:
// in the image the loop device reads, uncached (O_DIRECT) where its file
// system allows. (The kernel refuses writes to the loop device itself while
// it is mounted.) False if not found.
bool change_on_the_disk(const fs::path& image, const std::string& content)
{
    std::ifstream disk(image, std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(disk)), std::istreambuf_iterator<char>());
    const std::size_t at = held.find(content.substr(0, 256));
    if (at == std::string::npos) {
        ADD_FAILURE() << "not in the image";
        return false;
    }
    constexpr std::size_t BLOCK = 4096;
    int fd = ::open(image.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL)
        fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << image << ": " << std::strerror(errno);
        return false;
    }
    void* block = nullptr;
    if (::posix_memalign(&block, BLOCK, BLOCK) != 0) {
        ::close(fd);
        return false;
    }
    const off_t start = static_cast<off_t>(at / BLOCK * BLOCK);
    bool changed = ::pread(fd, block, BLOCK, start) == static_cast<ssize_t>(BLOCK);
    static_cast<unsigned char*>(block)[at % BLOCK] ^= 0x5a;
    changed = changed && ::pwrite(fd, block, BLOCK, start) == static_cast<ssize_t>(BLOCK) && ::fsync(fd) == 0;
    if (!changed)
        ADD_FAILURE() << "cannot change " << image << " at " << start << ": " << std::strerror(errno);
    std::free(block);
    ::close(fd);
    return changed;
}

CopyOptions corrupting(const std::string& victim)
{
    CopyOptions options;
    options.copier.batch_files = 2;
    options.copier.corrupt_before_read_back = [victim](const std::string& route) {
        return route == victim;
    };
    return options;
}

}  // namespace

// NoConvert on a file system mounted by the test.
class VerifiedOffload : public CopyTreeTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override
    {
        CopyTreeTest::SetUp();
        std::string skip = mounted_.mount(GetParam(), root_ / "mnt");
        if (!skip.empty())
            GTEST_SKIP() << MountedFileSystem::name(GetParam()) << ": " << skip;
        destination_ = root_ / "mnt" / "NoConvert";
        fs::create_directories(destination_);
        store_destination(destination_.string());
        memory_destination_allowed_ = GetParam() == Kind::tmpfs;
    }
    void TearDown() override
    {
        mounted_.unmount();
        CopyTreeTest::TearDown();
    }

    MountedFileSystem mounted_;
};

TEST_P(VerifiedOffload, ACopyChangedOnTheDiskBeforeItsReadBackIsNeverNamedAndNoGreen)
{
    put(source_, "a.mp4", std::string(3000, 'a'));
    put(source_, "clips/b.mp4", std::string(5000, 'b'));
    put(source_, "clips/c.mp4", std::string(7000, 'c'));
    std::string out;
    CopyState state = run_copy_capturing(out, corrupting("clips/b.mp4"));
    EXPECT_LT(state.percent, 100);
    EXPECT_NE(state.error.indexOf("clips/b.mp4"), -1) << state.error.toStdString();
    EXPECT_NE(out.find("clips/b.mp4"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(destination_ / "clips" / "b.mp4"));
    EXPECT_TRUE(temporaries(destination_).empty());
    for (const std::string& file : files_below(destination_))   // the others were verified
        EXPECT_EQ(read(destination_ / file), read(source_ / file)) << file;
    ASSERT_FALSE(state.record_path.isEmpty());
    EXPECT_TRUE(has_line(path_from_text(state.record_path), "result: error: " + state.error.toStdString()));
}

TEST_P(VerifiedOffload, WithoutReadBackTheCopyIsNamedUnchecked)
{
    put(source_, "a.mp4", std::string(3000, 'a'));
    CopyOptions options = corrupting("a.mp4");
    options.copier.read_back = false;
    CopyState state = run_copy(options);
    EXPECT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_TRUE(has_line(path_from_text(state.record_path), "read-back: no (--no-verify)"));
    const std::vector<std::string> lines = lines_of(path_from_text(state.record_path));
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.rfind("copied-not-read-back\t3000\t", 0) == 0
                                   && line.size() > 6 && line.substr(line.size() - 6) == "\ta.mp4";
                           }),
              lines.end());
}

TEST_P(VerifiedOffload, TheRecordOfACleanCopyPassesSha256sumFromNoConvert)
{
    put(source_, "a.mp4", std::string(3000, 'a'));
    put(source_, "folder with spaces/Отчёт.txt", "report");
    put(source_, "empty", "");
    if (GetParam() != Kind::exfat) {   // names exFAT cannot hold
        put(source_, "odd/back\\slash", "backslash");
        put(source_, "odd/line\nbreak", "line break");
        put(source_, "odd/carriage return\r", "carriage return");
        put(source_, "odd/tab\tin name", "tab");
    }
    CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    ASSERT_FALSE(state.record_path.isEmpty());
    const fs::path record = path_from_text(state.record_path);
    EXPECT_EQ(record.parent_path(), records_);
    EXPECT_TRUE(has_line(record, "result: green"));
    const std::size_t files = files_below(source_).size();
    std::uintmax_t bytes = 0;
    for (const std::string& file : files_below(source_))
        bytes += fs::file_size(source_ / file);
    EXPECT_TRUE(has_line(record, "files: " + std::to_string(files)
                                     + " copied, 0 present, 0 beside, 0 unreadable"));
    EXPECT_TRUE(has_line(record, "bytes: " + std::to_string(bytes) + " copied, 0 present"));
    EXPECT_EQ(lines_of(companion_of(state.record_path)).size(), files);
    EXPECT_EQ(sha256sum_check(destination_, state.record_path), 0);

    std::ofstream(destination_ / "a.mp4", std::ios::binary | std::ios::in) << 'X';   // the check notices
    EXPECT_NE(sha256sum_check(destination_, state.record_path), 0);
}

// Files larger than what is hashed at a time are hashed while they are
// written, the last bytes too; the record holds what was read.
TEST_P(VerifiedOffload, LargeFilesAreHashedAsTheyWereRead)
{
    const std::vector<std::size_t> sizes = {(128u << 10) - 1, 128u << 10, (128u << 10) + 1,
                                            (1u << 20) + 1, (5u << 20) + 7};
    for (std::size_t size : sizes)
        put(source_, "big/" + std::to_string(size), random_bytes(size));
    CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    for (std::size_t size : sizes) {
        const std::string file = "big/" + std::to_string(size);
        EXPECT_EQ(read(destination_ / file), read(source_ / file)) << file;
    }
    EXPECT_EQ(lines_of(companion_of(state.record_path)).size(), sizes.size());
    EXPECT_EQ(sha256sum_check(destination_, state.record_path), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, VerifiedOffload,
                         ::testing::Values(Kind::tmpfs, Kind::ext4, Kind::exfat),
                         [](const auto& info) { return std::string(MountedFileSystem::name(info.param)); });

// The read-back sees what the disk holds: a change made in the disk image
// after the flush, which the page cache cannot know of, is caught.
using ReadBackFromTheDisk = VerifiedOffload;

TEST_P(ReadBackFromTheDisk, AChangeBeneathThePageCacheIsCaught)
{
    const std::string content = random_bytes(256 << 10);
    put(source_, "a.mp4", content);
    bool changed = false;
    CopyOptions options;
    options.copier.corrupt_before_read_back = [&](const std::string&) {
        changed = change_on_the_disk(mounted_.image(), content);
        return false;   // the copier itself changes nothing
    };
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    ASSERT_TRUE(changed) << "the copy's bytes were not changed on the disk: " << out;
    EXPECT_LT(state.percent, 100);
    EXPECT_NE(state.error.indexOf("a.mp4"), -1) << state.error.toStdString();
    EXPECT_FALSE(fs::exists(destination_ / "a.mp4"));
}

INSTANTIATE_TEST_SUITE_P(LoopImage, ReadBackFromTheDisk, ::testing::Values(Kind::ext4),
                         [](const auto& info) { return std::string(MountedFileSystem::name(info.param)); });

// A file found present is in the companion too, so the latest record
// proves the whole drive. An earlier insertion's catalog row vouches for it
// without a byte read only while both the drive file and its copy are the
// ones it lists; a copy changed in place, size and time kept, is compared
// and the drive's file goes beside it. Without the catalog the bytes decide.
TEST_F(CopyTreeTest, FilesFoundPresentTakeTheCatalogsHashOnlyWhileTheirCopyIsUnchanged)
{
    MountedFileSystem drive;
    drive.ext4_options = "-I 256 -U 6b1d7a52-2c1e-4d8e-9f51-0a0000000003";
    const std::string skip = drive.mount(Kind::ext4, root_ / "drive-mnt");
    if (!skip.empty())
        GTEST_SKIP() << "ext4 drive: " << skip;
    source_ = root_ / "drive-mnt";
    put(source_, "clip.mp4", "the drive's recording");
    put(source_, "fresh", "fresh");
    CopyState first = run_copy();
    ASSERT_EQ(first.percent, 100) << first.error.toStdString();

    // The catalog's hash of "fresh" marked: taken as it is, it shows that
    // nothing was read.
    const std::string marked(64, 'f');
    {
        sqlite::Database catalog((root_ / "catalog.sqlite").string(), 1000);
        catalog.prepare("UPDATE files SET sha256 = ? WHERE stored = CAST('fresh' AS BLOB)").bind(1, marked).run();
    }
    // Bytes changed in NoConvert behind the program's back, size and time kept.
    const fs::path copy = destination_ / "clip.mp4";
    const fs::file_time_type time = fs::last_write_time(copy);
    std::ofstream(copy, std::ios::binary | std::ios::in) << 'X';
    fs::last_write_time(copy, time);

    CopyState second = run_copy();
    ASSERT_EQ(second.percent, 100) << second.error.toStdString();
    EXPECT_EQ(second.files_present, 1);
    EXPECT_EQ(second.files_copied, 1);
    EXPECT_EQ(second.files_beside, 1);
    EXPECT_EQ(read(destination_ / "clip (2).mp4"), "the drive's recording");
    EXPECT_EQ(read(copy), "Xhe drive's recording") << "the changed copy was touched";
    const std::vector<std::string> sums = lines_of(companion_of(second.record_path));
    EXPECT_EQ(std::count(sums.begin(), sums.end(), marked + "  fresh"), 1) << "\"fresh\" was read: " << sums[0] << " / " << sums[1];

    // Without records and catalog the bytes decide: both are present, the
    // drive's recording as the copy beside the changed one.
    fs::remove_all(records_);
    for (const char* part : {"catalog.sqlite", "catalog.sqlite-wal", "catalog.sqlite-shm"})
        fs::remove(root_ / part);
    CopyState third = run_copy();
    ASSERT_EQ(third.percent, 100) << third.error.toStdString();
    EXPECT_EQ(third.files_present, 2);
    EXPECT_EQ(third.files_copied, 0);
    EXPECT_EQ(lines_of(companion_of(third.record_path)).size(), 2u);
    EXPECT_EQ(sha256sum_check(destination_, third.record_path), 0);
}

TEST_F(CopyTreeTest, ACopyFailingMidwayLeavesARecordWithItsError)
{
    for (int i = 0; i < 6; ++i)
        put(source_, "f" + std::to_string(i), std::string(100 + i, 'x'));
    CopyOptions options;
    options.copier.batch_files = 2;
    options.copier.before_flush = [](std::size_t named) {
        if (named >= 2)
            throw std::system_error(EIO, std::generic_category(), "simulated write-back failure");
    };
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    ASSERT_FALSE(state.error.isEmpty());
    ASSERT_FALSE(state.record_path.isEmpty());
    const fs::path record = path_from_text(state.record_path);
    EXPECT_TRUE(has_line(record, "result: error: " + state.error.toStdString()));
    EXPECT_TRUE(has_line(record, "files: 2 copied, 0 present, 0 beside, 0 unreadable"));
    EXPECT_EQ(lines_of(companion_of(state.record_path)).size(), 2u);
}

TEST_F(CopyTreeTest, RecordsOfTwoInsertionsWithinOneSecondKeepTheirOwnNames)
{
    put(source_, "a", "a");
    std::set<QString> records;
    for (int run = 0; run < 3; ++run) {
        fs::remove(destination_ / "a");
        CopyState state = run_copy();
        ASSERT_EQ(state.percent, 100) << state.error.toStdString();
        records.insert(state.record_path);
    }
    EXPECT_EQ(records.size(), 3u);
    const QStringList written = QDir(text_from_path(records_)).entryList(QDir::Files);
    EXPECT_EQ(written.filter(".txt").size(), 3) << written.join(' ').toStdString();
    EXPECT_EQ(written.filter(".sha256").size(), 3) << written.join(' ').toStdString();
}

TEST_F(CopyTreeTest, RecordsOfTwoCopiesRunningAtOnceKeepTheirOwnNames)
{
    put(source_, "a", "a");
    std::promise<void> second_ended;
    std::shared_future<void> released = second_ended.get_future().share();
    CopyOptions held;
    held.record_folder = text_from_path(records_);
    held.after_count = [released] { released.wait(); };   // its record is already begun
    WorkerThreads workers;
    auto first = Downloader::start(text_from_path(source_), workers, {}, held);
    CopyState second = run_copy();   // the same second, the same NoConvert
    second_ended.set_value();
    workers.wait_all();
    const CopyState first_state = first->get_state();
    ASSERT_FALSE(first_state.record_path.isEmpty());
    ASSERT_FALSE(second.record_path.isEmpty());
    EXPECT_NE(first_state.record_path, second.record_path);
    EXPECT_EQ(QDir(text_from_path(records_)).entryList(QDir::Files).size(), 4);
}

// ---- names with a line feed, a backslash, bytes that are not UTF-8 ------------

namespace {

std::string sha256_of(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// `sha256sum --strict -c` on `list` from `folder`: its exit status and the
// lines it found OK.
std::pair<int, int> strict_sha256sum(const fs::path& folder, const fs::path& list)
{
    const std::string command = "cd '" + folder.string() + "' && sha256sum --strict -c '" + list.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        return {-1, 0};
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        text.append(buffer, got);
    const int status = ::pclose(out);
    int ok = 0;
    for (std::size_t at = 0; (at = text.find(": OK\n", at)) != std::string::npos; ++at)
        ++ok;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ok};
}

void write_lines(const fs::path& file, const std::vector<std::string>& lines)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines)
        out << line << '\n';
}

}  // namespace

// sha256sum's own form: a name with a line feed or a backslash has its line
// start with a backslash, "\n" for the line feed and "\\" for the
// backslash; the real sha256sum -c takes every line and finds each file.
TEST_F(CopyTreeTest, TheListNamesALineFeedOrABackslashAsSha256sumDoes)
{
    const struct {
        const char* label;
        std::string name;
        std::string listed;
    } cases[] = {
        {"line feed", "line\nfeed.mp4", "\\line\\nfeed.mp4"},
        {"backslash", "back\\slash.mp4", "\\back\\\\slash.mp4"},
        {"both, in a folder's name", "a\\b\nc/d.mp4", "\\a\\\\b\\nc/d.mp4"},
        {"neither", "plain.mp4", "plain.mp4"},
    };
    for (const auto& c : cases)
        put(source_, c.name, c.label);
    const CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    const std::vector<std::string> lines = lines_of(companion_of(state.record_path));
    for (const auto& c : cases) {
        const std::string hash = sha256_of(c.label);
        const std::string line = (c.listed[0] == '\\' ? "\\" : "") + hash + "  "
            + (c.listed[0] == '\\' ? c.listed.substr(1) : c.listed);
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.label;
    }
    EXPECT_EQ(strict_sha256sum(destination_, companion_of(state.record_path)),
              std::make_pair(0, int(std::size(cases))));
}

// A file whose key at an rclone replica is not its path in NoConvert gets a
// line with that key after its own; the reader takes it. A record without
// such lines (as every earlier one) reads as before, and a key line that
// follows no line of its file is not of the record's form.
TEST_F(CopyTreeTest, TheRecordGivesTheReplicaKeyOfANameRcloneCannotTake)
{
    const std::string cp1251 = "\xCF\xEE\xEA\xE0.txt";
    put(source_, "plain.mp4", "p");
    put(source_, "odd/line\nfeed.mp4", "n");
    put(source_, cp1251, "c");
    const CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    const fs::path record = path_from_text(state.record_path);
    EXPECT_TRUE(has_line(record, "\\remote-key\todd/line\\nfeed.mp4\todd/line%0Afeed.mp4"));
    EXPECT_TRUE(has_line(record, "remote-key\t" + cp1251 + "\t%CF%EE%EA%E0.txt"));

    const std::optional<ReadRecord> read = read_record(state.record_path);
    ASSERT_TRUE(read);
    std::map<std::string, std::string> keys;
    for (const ReadRecord::File& file : read->files)
        keys[file.stored] = file.remote_key;
    const std::map<std::string, std::string> expected{
        {"plain.mp4", ""}, {"odd/line\nfeed.mp4", "odd/line%0Afeed.mp4"}, {cp1251, "%CF%EE%EA%E0.txt"}};
    EXPECT_EQ(keys, expected);

    std::vector<std::string> earlier, misplaced;
    for (const std::string& line : lines_of(record)) {
        const bool key_line = line.rfind("remote-key\t", 0) == 0 || line.rfind("\\remote-key\t", 0) == 0;
        if (!key_line)
            earlier.push_back(line);
        if (!key_line && line.rfind("files (", 0) == 0)
            misplaced.push_back("remote-key\tplain.mp4\tplain.mp4");
        misplaced.push_back(line);
    }
    write_lines(root_ / "earlier.txt", earlier);
    const std::optional<ReadRecord> old = read_record(text_from_path(root_ / "earlier.txt"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->files.size(), 3u);
    for (const ReadRecord::File& file : old->files)
        EXPECT_EQ(file.remote_key, "") << file.stored;
    write_lines(root_ / "misplaced.txt", misplaced);
    EXPECT_FALSE(read_record(text_from_path(root_ / "misplaced.txt")));
}
