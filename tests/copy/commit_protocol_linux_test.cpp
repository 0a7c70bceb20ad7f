// The copy engine's promise that 100 means every file of the drive is in
// NoConvert, complete, byte-identical and on stable storage, tried on real
// file systems mounted by the test (root): tmpfs, loop-mounted ext4 and,
// case-insensitive and without O_TMPFILE, exFAT through FUSE.
#include "copy_test_tree.h"
#include "mounted_destination.h"

#include "device/downloader.h"
#include "copy/file_copier.h"
#include "platform/worker_threads.h"

#include <QFile>

#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>

using Kind = MountedFileSystem::Kind;

namespace {

// Makes the missing parent folders first. The stream is a temporary, closed at the end of its
// statement, so the whole file is written before the caller starts a copy.
void write_bytes(const fs::path& path, std::size_t size, char fill)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, fill);
}

// Has the shape of the copier's before_flush hook, so a test can hand it over as it is; the throw
// stands for an EIO of the flush about to come.
[[noreturn]] void fail_flush(std::size_t)
{
    throw std::system_error(EIO, std::generic_category(), "simulated write-back failure");
}

}  // namespace


TEST_P(OnFileSystem, NamesThatLookLikeTemporariesAreCopiedFaithfullyEveryTime)
{
    // Plain names stand beside the names a temporary of theirs might bear, for files and for
    // folders, so a copier that took such a name for its own leftover would lose or overwrite a
    // drive file.
    const std::vector<std::string> names = {"a", ".a.velm-part", ".velm-0123456789abcdef.part",
                                            "b", ".b.velm-part", "d.velm-part/x",
                                            ".d.velm-part/.x.velm-part"};
    // Sizes run from 1 to 7 bytes, so no two files have the same content and a mixed-up pair shows
    // in the read-back below.
    for (std::size_t i = 0; i < names.size(); ++i)
        put(source_, names[i], std::string(i + 1, 'n'));
    // The second run meets the first one's copies; the file count at the end shows that it added
    // no duplicates beside them.
    for (int run = 0; run < 2; ++run) {
        CopyState state = run_copy();
        EXPECT_EQ(state.percent, 100) << "run " << run << ": " << state.error.toStdString();
    }
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read(destination_ / names[i]), std::string(i + 1, 'n')) << names[i];
    EXPECT_EQ(files_below(destination_).size(), names.size());
}

TEST_P(OnFileSystem, AFailedFlushLeavesNoFileUnderItsNameAndTheNextRunCopiesEverything)
{
    // Ten files over three folders: d0 gets f0, f3, f6 and f9. With batches of 4 the copy needs
    // more than one batch, and batches can span folders.
    for (int i = 0; i < 10; ++i)
        write_bytes(source_ / ("d" + std::to_string(i % 3)) / ("f" + std::to_string(i)), 1000 + i, 'x');
    CopyOptions failing;
    failing.copier.batch_files = 4;
    failing.copier.before_flush = fail_flush;
    std::string out;
    CopyState first = run_copy_capturing(out, failing);
    EXPECT_LT(first.percent, 100);
    EXPECT_FALSE(first.error.isEmpty());
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_TRUE(files_below(destination_).empty());   // nothing a re-run could skip

    CopyState second = run_copy();   // the cause fixed, plugged in again
    EXPECT_EQ(second.percent, 100) << second.error.toStdString();
    EXPECT_EQ(files_below(destination_), files_below(source_));
}

// The hook is told how many files bear their names at each flush. Nine files in batches of 4 must
// start at 0 and end at 9: a last value of 8 would mean that the ninth name was given after the
// final flush, and 100 reported without it being durable.
TEST_P(OnFileSystem, TheLastFlushComesAfterEveryFileHasItsName)
{
    for (int i = 0; i < 9; ++i)
        write_bytes(source_ / ("f" + std::to_string(i)), 100 + i, 'y');
    std::vector<std::size_t> named_at_flush;
    CopyOptions options;
    options.copier.batch_files = 4;
    options.copier.before_flush = [&](std::size_t named) { named_at_flush.push_back(named); };
    CopyState state = run_copy(options);
    EXPECT_EQ(state.percent, 100);
    ASSERT_FALSE(named_at_flush.empty());
    EXPECT_EQ(named_at_flush.back(), 9u);
    EXPECT_EQ(named_at_flush.front(), 0u);   // the first batch was durable before named
}

TEST_P(OnFileSystem, PercentStaysBelow100WhenTheTreeGrowsAfterTheCountAndTheEndFails)
{
    write_bytes(source_ / "first", 10, 'z');
    CopyOptions options;
    // One file is counted and three more appear, so the walk can meet four. A percentage taken
    // from the count alone would reach 100 while files and the last flush are still to come.
    options.after_count = [&] {
        for (int i = 0; i < 3; ++i)
            write_bytes(source_ / ("late" + std::to_string(i)), 10, 'z');
    };
    // Flushes with nothing named yet pass, so the copy gets as far as giving names before it
    // fails.
    options.copier.before_flush = [](std::size_t named) {
        if (named > 0)
            fail_flush(named);   // the flush before 100
    };
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    EXPECT_LT(state.percent, 100);
    EXPECT_FALSE(state.error.isEmpty());
}

TEST_P(OnFileSystem, AFolderReachedThroughALinkListedFirstIsCopiedUnderBothNames)
{
    // The names sort the link before its target. A walk that remembered folders it had seen and
    // skipped them would leave out zz_real, so the content is checked under both names.
    put(source_, "zz_real/f", "content");
    fs::create_symlink("zz_real", source_ / "aa_link");
    CopyState state = run_copy();
    EXPECT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(read(destination_ / "aa_link" / "f"), "content");
    EXPECT_EQ(read(destination_ / "zz_real" / "f"), "content");
}

TEST_P(OnFileSystem, SparseFilesKeepTheirHoles)
{
    const fs::path sparse = source_ / "sparse";
    {
        std::ofstream out(sparse, std::ios::binary);
        out << "start";
        // Seeking to 8 MiB leaves a hole between the two words, and the resize to 30 MiB adds a
        // second one at the end, with no data after it to mark where the file stops.
        out.seekp(8 << 20);
        out << "end";
    }
    fs::resize_file(sparse, 30u << 20);   // the image has 48 MiB in all
    struct stat source {};
    ASSERT_EQ(::stat(sparse.c_str(), &source), 0);
    CopyState state = run_copy();
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    struct stat copied {};
    ASSERT_EQ(::stat((destination_ / "sparse").c_str(), &copied), 0);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 30 MiB.
    EXPECT_TRUE(read(destination_ / "sparse") == read(sparse));
    // st_blocks counts units of 512 bytes, so this asks whether the source itself has holes;
    // without them, or on a file system that keeps none, the size on disk proves nothing. The
    // copy's few bytes of data must then take less than 1 MiB of the 30.
    if (MountedFileSystem::keeps_holes(GetParam()) && source.st_blocks * 512 < source.st_size) {
        EXPECT_LT(copied.st_blocks * 512, 1 << 20);
    }
}

const auto file_system_name = [](const auto& info) {
    return std::string(MountedFileSystem::name(info.param));
};

INSTANTIATE_TEST_SUITE_P(FileSystems, OnFileSystem,
                         ::testing::Values(Kind::tmpfs, Kind::ext4, Kind::exfat), file_system_name);

// ---- a real write-back failure on a mount point inside NoConvert -----------

TEST_F(CopyTreeTest, WriteBackFailureOnAFileSystemMountedInsideNoConvertIsNoGreen)
{
    MountedFileSystem failing;
    // "sub" is a file system of its own below NoConvert, so its write-back errors have to be
    // noticed apart from those of the file system around it.
    std::string skip = failing.mount(Kind::failing_ext4, destination_ / "sub");
    if (!skip.empty())
        GTEST_SKIP() << skip;
    write_bytes(source_ / "top", 100, 't');
    write_bytes(source_ / "sub" / "big", 12u << 20, 'b');   // more than its image can hold
    std::string out;
    CopyState state = run_copy_capturing(out);
    EXPECT_LT(state.percent, 100);
    EXPECT_FALSE(state.error.isEmpty());
    EXPECT_FALSE(fs::exists(destination_ / "sub" / "big"));
}

// ---- the drive itself -------------------------------------------------------

class DriveIdentity : public CopyTreeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DriveIdentity, ADriveUnmountedBeforeOrDuringTheCopyIsNoGreen)
{
    const bool during = GetParam();
    MountedFileSystem drive;
    std::string skip = drive.mount(Kind::tmpfs, source_);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    put(source_, "f", "on the drive");
    // Taken while the drive is still mounted and handed to the copy as the drive that was found.
    // After the unmount the same path leads to an empty folder, which without this identity could
    // pass for a drive with nothing left to copy.
    std::optional<FolderIdentity> found = folder_identity(source_);
    ASSERT_TRUE(found);
    CopyOptions options;
    if (during)
        options.after_count = [&] { drive.unmount(); };   // the walk keeps what it opened
    else
        drive.unmount();   // the empty mount point is left behind
    std::string out;
    CopyState state = run_copy_capturing(out, options, found);
    EXPECT_LT(state.percent, 100);
    EXPECT_EQ(line_count(out), 1) << out;
    // The error shown in the state and the one line printed must be the same text.
    EXPECT_EQ(state.error.toStdString() + "\n", out);
}

INSTANTIATE_TEST_SUITE_P(Unmounted, DriveIdentity, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "DuringTheCopy" : "BeforeTheCount");
                         });

// The count sees two real files, then both places become links to the host's files outside the
// drive, one absolute and one relative, to a file and to a folder. Following either would bring
// host content into NoConvert, so the destination must stay empty.
TEST_F(CopyTreeTest, LinksSwappedInAfterTheCountAreSkippedWithALineAndNeverFollowed)
{
    put(root_, "host/secret", "host file");
    put(root_, "host/dir/s", "host folder file");
    put(source_, "f", "drive file");
    put(source_, "d/g", "drive folder file");
    CopyOptions options;
    options.after_count = [&] {
        fs::remove(source_ / "f");
        fs::remove_all(source_ / "d");
        fs::create_symlink(root_ / "host" / "secret", source_ / "f");
        fs::create_symlink("../host/dir", source_ / "d");
    };
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    // A line for each link, and one naming the files counted and not copied.
    EXPECT_EQ(line_count(out), 3) << out;
    EXPECT_LT(state.percent, 100);
    EXPECT_TRUE(files_below(destination_).empty());
}

TEST_F(CopyTreeTest, ADriveWhoseLinksMultiplyRoutesEndsWithALineAtTheWalkBudget)
{
    // Each level links twice to the next: 2^12 routes to the last folder.
    for (int level = 0; level < 12; ++level) {
        fs::path here = source_ / ("l" + std::to_string(level));
        fs::create_directories(here);
        put(here, "f", "x");
        fs::create_symlink("../l" + std::to_string(level + 1), here / "a");
        fs::create_symlink("../l" + std::to_string(level + 1), here / "b");
    }
    CopyOptions options;
    // The source lists all twelve levels itself, and level k opens 2^(12-k) - 1 folder visits,
    // 4095 for l0 down to 1 for l11. That makes 8178 visits if every route is walked, above this
    // budget though only twelve real folders exist.
    options.walk_budget = 5000;
    std::string out;
    CopyState state = run_copy_capturing(out, options);
    EXPECT_LT(state.percent, 100);
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_FALSE(state.error.isEmpty());
}

TEST_F(CopyTreeTest, ASecondEngineOnTheSameNoConvertRefusesWithALineAndWritesNothing)
{
    put(source_, "f", "data");
    // Lives until the test ends, so its hold on the destination spans the whole second run.
    FileCopier running(destination_);
    running.enter_folder("busy");   // holds the destination from here on
    std::string out;
    CopyState state = run_copy_capturing(out);
    EXPECT_LT(state.percent, 100);
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_FALSE(fs::exists(destination_ / "f"));
}
