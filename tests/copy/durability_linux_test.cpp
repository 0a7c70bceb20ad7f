// What green rests on beyond one clean copy: storage that syncfs does not
// reach, deep trees under the usual descriptor limit, crashes in the
// middle, drive files that cannot be read, a NoConvert moved away, files
// counted and then gone, and a record that cannot be written.
#include "mounted_destination.h"
#include "linux_test_files.h"

#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using Kind = MountedFileSystem::Kind;

namespace {

// Takes the QString form in which a CopyState holds its record path. The "::" in the call is
// needed because this overload hides the global one inside the namespace.
std::vector<std::string> lines_of(const QString& file)
{
    return ::lines_of(path_from_text(file));
}

}  // namespace

// ---- storage that syncfs does not reach -----------------------------------

TEST_F(MountedDestination, OnFuseEveryCopyIsFlushedToTheDeviceBeforeGreen)
{
    const std::string skip = mount_destination(Kind::exfat);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (int i = 0; i < 5; ++i)
        put(source_, "f" + std::to_string(i), std::string(100000 + i, 'f'));
    ASSERT_EQ(::system("sync"), 0);
    const long long before = mounted_.device_flushes();
    if (before < 0)
        GTEST_SKIP() << "the loop device tells no flush count";
    CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    // Each copy's own flush reaches the device, not only its folder's.
    EXPECT_GE(mounted_.device_flushes() - before, 5);
}

// ---- a deep tree under the usual limit of descriptors ---------------------

TEST_F(CopyTreeTest, AFourHundredLevelTreeIsCopiedUnderALimitOf1024Descriptors)
{
    // Each level adds "/d", so the deepest route is about 800 characters longer than the root's
    // and still fits the 4096 of PATH_MAX. The depth strains descriptors, not path length.
    fs::path deep = source_;
    for (int level = 0; level < 400; ++level) {
        deep /= "d";
        fs::create_directories(deep);
        put(deep, "f", std::to_string(level));
    }
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit is lowered in a child because it holds for the whole process, and an unprivileged
    // one could not raise the hard limit again. _exit leaves without running destructors or exit
    // handlers that belong to the parent. Status 2 means the limit was not set, 1 that the copy
    // was not green.
    const int status = in_child([&] {
        const rlimit tight {1024, 1024};
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0)
            ::_exit(2);
        const CopyState state = run_copy();
        ::_exit(state.percent == 100 ? 0 : 1);
    });
    // An exit status has a meaning only after a normal exit, so a child ended by a signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(files_below(destination_).size(), 400u);
}

// ---- crashes --------------------------------------------------------------

struct CrashPoint {
    const char* name;
    // A plain function pointer, so the lambdas that fill it can't capture; state they need goes
    // into the hooks they install.
    void (*arm)(CopyOptions& options);
    std::size_t named_before;   // files of the batches named before the crash
};

void PrintTo(const CrashPoint& point, std::ostream* out)
{
    *out << point.name;
}

class CrashTest : public MountedDestination, public ::testing::WithParamInterface<CrashPoint> {};

// Killed with copies waiting under temporary names (exFAT has no unnamed
// ones): the next insertion removes what was left, the crashed one's
// record says it did not finish and lists the files of every batch named
// before (the record is made durable batch by batch).
TEST_P(CrashTest, TheNextInsertionLeavesNoStrayFileAndTheRecordListsWhatWasNamed)
{
    const std::string skip = mount_destination(Kind::exfat);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    // Twelve files in three folders, of 300000 to 300011 bytes, each filled with its own letter
    // from 'a' to 'l'. No two are alike, so a mix-up would show in the checksums.
    for (int i = 0; i < 12; ++i)
        put(source_, "d" + std::to_string(i % 3) + "/f" + std::to_string(i),
            std::string(300000 + i, static_cast<char>('a' + i)));
    // Has the shape of a temporary's name but belongs to the drive. It must be copied like any
    // other file and survive the cleaning in the second run.
    put(source_, ".velm-0123456789abcdef.part", "a drive file that looks like a temporary");
    // The kill must hit a child, as the parent has to look at what was left and run the next
    // insertion.
    const int status = in_child([&] {
        CopyOptions options;
        // With 13 files, four per batch give several batches, so that a crash can fall after one
        // was named and before the rest.
        options.copier.batch_files = 4;
        options.copier.chunk_bytes = 64 << 10;
        GetParam().arm(options);
        run_copy(options);
    });
    // If the armed hook never fires, the child ends in some other way and the remaining checks
    // would say nothing about crashes.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the copy was not killed";
    ASSERT_FALSE(temporaries(destination_).empty()) << "nothing was left to clean";

    const QStringList records = QDir(text_from_path(records_)).entryList({"*.txt"});
    ASSERT_EQ(records.size(), 1);
    const QString crashed = text_from_path(records_) + '/' + records.front();
    const std::vector<std::string> lines = lines_of(crashed);
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a prefix test: the last line has to begin with this text, whatever
    // follows it.
    EXPECT_EQ(lines.back().rfind("result: unfinished", 0), 0u) << lines.back();
    // chopped(4) takes off ".txt", which leads to the checksum list beside the record. It holds
    // one line for each named file, so 0 or 4 here.
    EXPECT_EQ(lines_of(crashed.chopped(4) + ".sha256").size(), GetParam().named_before);
    // sha256sum reports failure for a list without a single checksum line, so the check makes
    // sense only when something was named.
    if (GetParam().named_before > 0) {
        EXPECT_EQ(sha256sum_check(destination_, crashed), 0);   // what it lists is there
    }

    CopyState again = run_copy();
    ASSERT_EQ(again.percent, 100) << again.error.toStdString();
    // The helper goes by the shape of the name, so the drive's look-alike is counted too; one
    // means that the crashed run's own leftovers are gone.
    EXPECT_TRUE(temporaries(destination_).size() == 1) << "only the drive's own look-alike";
    EXPECT_EQ(read(destination_ / ".velm-0123456789abcdef.part"),
              "a drive file that looks like a temporary");
    // Equal counts show that files named before the crash were recognised and not stored a second
    // time under a "(2)" name.
    EXPECT_EQ(files_below(destination_).size(), files_below(source_).size());
    EXPECT_EQ(sha256sum_check(destination_, again.record_path), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CrashTest,
    ::testing::Values(
        CrashPoint{"BeforeTheFirstFlush",
                   [](CopyOptions& o) {
                       o.copier.before_flush = [](std::size_t) { ::raise(SIGKILL); };
                   },
                   0},
        CrashPoint{"AfterSomeWereNamed",
                   [](CopyOptions& o) {
                       // The argument is the number of files named so far. A call with 0 passes,
                       // and the kill comes at the first flush that has the whole first batch of
                       // four behind it.
                       o.copier.before_flush = [](std::size_t named) {
                           if (named >= 4)
                               ::raise(SIGKILL);
                       };
                   },
                   4},
        CrashPoint{"DuringTheReadBack",
                   [](CopyOptions& o) {
                       // The first read-back of the second batch of four.
                       o.copier.corrupt_before_read_back = [read = 0](const std::string&) mutable {
                           if (++read == 6)
                               ::raise(SIGKILL);
                           return false;
                       };
                   },
                   4}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- drive files that cannot be read --------------------------------------

TEST_F(CopyTreeTest, AnUnreadableFileIsNotedAndTheRestIsCopiedWithoutGreen)
{
    // Root reads files whatever their permission bits say, so the failure can be provoked only by
    // a process that has given root up.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the copy as another, unprivileged user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    put(source_, "a", "readable a");
    put(source_, "secret/locked.mp4", "cannot be read");
    put(source_, "z", "readable z");
    fs::permissions(source_ / "secret" / "locked.mp4", fs::perms::none);
    // The other user must be able to pass through root_ and to write into the destination and the
    // record folder; otherwise the copy would fail for a reason this test is not about.
    ASSERT_EQ(::system(("chmod 755 '" + root_.string() + "' && chown -R nobody '"
                        + destination_.string() + "' '" + records_.string() + "'").c_str()),
              0);
    const int status = in_child([&] {
        // The group goes first: once the user is no longer root, changing the group is refused.
        // Status 9 keeps a failure here apart from a failed check, which gives 1.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(9);
        std::string out;
        const CopyState state = run_copy_capturing(out);
        // Output and state live in the child's memory, so they are judged there and come back as
        // one exit status.
        const bool named = out.find("secret/locked.mp4") != std::string::npos
            && state.error.contains("1 file(s) of the drive could not be read");
        ::_exit(state.percent < 100 && state.files_unreadable == 1 && named ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read(destination_ / "a"), "readable a");
    EXPECT_EQ(read(destination_ / "z"), "readable z");
    EXPECT_FALSE(fs::exists(destination_ / "secret" / "locked.mp4"));
}

TEST_F(CopyTreeTest, AFileCountedAndThenGoneIsNamedAndNoGreen)
{
    for (int i = 0; i < 5; ++i)
        put(source_, "f" + std::to_string(i), "data");
    CopyOptions options;
    // Runs between the counting and the copying, so f3 is among the five files counted but cannot
    // be opened later.
    options.after_count = [this] { fs::remove(source_ / "f3"); };
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    EXPECT_LT(state.percent, 100);
    EXPECT_TRUE(state.error.contains("f3")) << state.error.toStdString();
    bool listed = false;
    // The tabs on both sides make the match a whole field, so a longer name that contains "f3"
    // would not pass for it.
    for (const std::string& line : lines_of(state.record_path))
        listed = listed || (line.rfind("unreadable\t", 0) == 0 && line.find("\tf3\t") != std::string::npos);
    EXPECT_TRUE(listed);
    EXPECT_EQ(files_below(destination_).size(), 4u);
}

// ---- NoConvert moved away during the copy ---------------------------------

class MovedDestinationTest : public CopyTreeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MovedDestinationTest, IsNoGreenAndSaysSo)
{
    const bool replaced_by_link = GetParam();
    for (int i = 0; i < 3; ++i)
        put(source_, "f" + std::to_string(i), "data");
    // A rename within the same parent keeps the folder itself, so a descriptor opened before still
    // leads to it while the old path leads elsewhere.
    const fs::path moved = destination_.parent_path() / "NoConvert.old";
    CopyOptions options;
    options.after_count = [&] {
        fs::rename(destination_, moved);
        if (replaced_by_link) {
            fs::create_directories(root_ / "elsewhere");
            // The link leads to an empty folder. is_empty follows it, so the last check then
            // proves that nothing was written into "elsewhere".
            fs::create_directory_symlink(root_ / "elsewhere", destination_);
        } else {
            fs::create_directories(destination_);
        }
    };
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    EXPECT_LT(state.percent, 100);
    EXPECT_TRUE(state.error.contains("moved, replaced or removed")) << state.error.toStdString();
    EXPECT_TRUE(fs::is_empty(destination_));   // nothing written through the new path
}

INSTANTIATE_TEST_SUITE_P(Ways, MovedDestinationTest, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "ReplacedByALink" : "RenamedAndMadeAnew");
                         });

// ---- a record that cannot be written --------------------------------------

TEST_F(CopyTreeTest, ARecordThatCannotBeWrittenIsSaidAndTheCopyStillGoesGreen)
{
    put(source_, "f", "data");
    const fs::path blocked = root_ / "blocked";
    // A regular file can't have a folder made below it, whoever asks, so this also fails for root,
    // where taking permissions away would not.
    put(root_, "blocked", "a file where the record folder should be");
    CopyOptions options;
    options.record_folder = text_from_path(blocked / "offloads");
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    // The files themselves are verified and stored, so a record that fails is reported in its own
    // field and does not lower the percentage.
    EXPECT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_TRUE(state.record_path.isEmpty());
    EXPECT_TRUE(state.record_error.contains("cannot be written")) << state.record_error.toStdString();
    EXPECT_NE(out.find("cannot be written"), std::string::npos) << out;
}

TEST_F(CopyTreeTest, ARecordFolderThatFillsUpIsSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    const fs::path small = root_ / "small";
    fs::create_directories(small);
    // 8 KiB against roughly 40 KiB of lines: the folder can be opened and the record begun, and
    // the space runs out while it grows. This is a different path from the blocked folder above.
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k"), 0);
    for (int i = 0; i < 400; ++i)   // about 40 KiB of record lines
        put(source_, "recording_with_a_long_name_" + std::to_string(i) + ".mp4", "x");
    CopyOptions options;
    options.record_folder = text_from_path(small);
    CopyState state = run_copy(options);
    ::umount(small.c_str());
    EXPECT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_FALSE(state.record_error.isEmpty());
}
