#include "copy_test_tree.h"

#include "device/downloader.h"
#include "platform/worker_threads.h"

#include <QFile>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <fstream>
#include <functional>

namespace {

void write_big(const fs::path& path, std::size_t bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, 'b');
    for (std::size_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
}

}  // namespace

TEST_F(CopyTreeTest, AFailedFlushOfTheThirdOfTenFilesStopsTheCopyAtTheFourth)
{
    for (int i = 0; i < 10; ++i)
        put(source_, "f" + std::to_string(i), std::string(i + 1, 'x'));
    std::vector<std::string> order = listing(source_);
    // Each file its own batch; the third's flush fails, found as the fourth
    // is copied meanwhile.
    CopyOptions options;
    options.copier.batch_files = 1;
    options.copier.before_flush = [](std::size_t named) {
        if (named == 2)
            throw std::system_error(EIO, std::generic_category(), "simulated write-back failure");
    };

    std::string out;
    CopyState state = run_copy_capturing(out, options);

    EXPECT_EQ(state.percent, 30);
    EXPECT_EQ(state.filename.toStdString(), order[3]);
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_TRUE(fs::exists(destination_ / order[0]));
    EXPECT_TRUE(fs::exists(destination_ / order[1]));
    for (std::size_t i = 2; i < order.size(); ++i)
        EXPECT_FALSE(fs::exists(destination_ / order[i])) << order[i];
    EXPECT_TRUE(temporaries(destination_).empty());
}

// Quitting does not wait for the file in hand: the stop is seen between
// reads, the file's copy is discarded and nothing more is named.
TEST_F(CopyTreeTest, StopDuringALargeFileDiscardsItAndNamesNothingMore)
{
    for (int i = 0; i < 5; ++i)
        put(source_, "f" + std::to_string(i), "small");
    std::string big = listing(source_).front();
    constexpr std::size_t big_size = 96u << 20;
    write_big(source_ / big, big_size);

    WorkerThreads workers;
    CopyOptions options;
    std::atomic<int> reads{0};
    options.copier.stopped = [&reads] { return ++reads > 4; };   // a few buffers into the file
    auto downloader = Downloader::start(QFile::decodeName(source_.c_str()), workers, {}, options);
    workers.wait_all();

    CopyState state = downloader->get_state();
    EXPECT_TRUE(downloader->is_stopped());
    ASSERT_EQ(state.filename.toStdString(), big) << "the copy got past the large file first";
    EXPECT_LT(state.percent, 100);
    EXPECT_TRUE(state.error.contains("Stopped while copying")) << state.error.toStdString();
    EXPECT_TRUE(listing(destination_).empty()) << "nothing is named after a stop";
    EXPECT_TRUE(temporaries(destination_).empty());
    EXPECT_TRUE(downloader->wait_until_ended(std::chrono::milliseconds(0)));
}

// A full destination: needs a small tmpfs, so root.
class DiskFullTest : public CopyTreeTest {
protected:
    void SetUp() override
    {
        CopyTreeTest::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root";
        fs::path small = root_ / "small";
        fs::create_directories(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted_ = small;
        memory_destination_allowed_ = true;   // a small disk that fills up at once
        destination_ = small / "NoConvert";
        fs::create_directories(destination_);
        store_destination(destination_.string());
    }
    void TearDown() override
    {
        if (!mounted_.empty())
            ::umount2(mounted_.c_str(), MNT_DETACH);
        CopyTreeTest::TearDown();
    }
    fs::path mounted_;
};

// Known too large before the copy begins: refused at once, nothing written.
TEST_F(DiskFullTest, ADriveThatCannotFitIsRefusedBeforeAnythingIsWritten)
{
    put(source_, "small", "fits");
    write_big(source_ / "big", 4u << 20);

    std::string out;
    CopyState state = run_copy_capturing(out);

    EXPECT_EQ(state.percent, 0);
    EXPECT_TRUE(state.error.contains("MB free and the drive needs 5 MB")) << state.error.toStdString();
    // The same as a code with its figures, for the window's own words.
    EXPECT_EQ(state.failure.code, CopyFailure::Code::NoRoom);
    ASSERT_EQ(state.failure.params.size(), 2u);
    EXPECT_EQ(state.failure.params[1], "5");
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_TRUE(fs::is_empty(destination_));
}

// A sparse file is counted by what it holds, not its size: copies keep
// its holes, so 256 MiB holding 4 KiB fits in 1 MB (as 2 GiB would; the
// smaller size keeps the hashing short).
TEST_F(DiskFullTest, ASparseFileNeedsOnlyWhatItHolds)
{
    put(source_, "sparse", std::string(4096, 's'));
    ASSERT_EQ(::truncate((source_ / "sparse").c_str(), 256ll << 20), 0) << std::strerror(errno);
    struct stat info {};
    ASSERT_EQ(::stat((source_ / "sparse").c_str(), &info), 0);
    if (info.st_blocks * 512 > (64 << 10))
        GTEST_SKIP() << "the drive's file system keeps no holes";

    CopyOptions options;
    options.copier.read_back = false;
    const CopyState state = run_copy(options);

    EXPECT_EQ(state.percent, 100) << state.error.toStdString();
    ASSERT_TRUE(fs::is_regular_file(destination_ / "sparse"));
    EXPECT_EQ(fs::file_size(destination_ / "sparse"), 256ull << 20);
}

// The drive grows after the count: the disk fills up during the copy.
TEST_F(DiskFullTest, FullDiskKeepsTheEarlierTargetSaysWhatTheFileNeedsAndLeavesNoTemporary)
{
    put(source_, "big", "small at first");
    put(destination_, "big", "earlier copy");
    CopyOptions options;
    options.after_count = [this] { write_big(source_ / "big", 4u << 20); };

    std::string out;
    CopyState state = run_copy_capturing(out, options);

    EXPECT_LT(state.percent, 100);
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_TRUE(state.error.contains("NoConvert is full: big needs 4 MB")) << state.error.toStdString();
    EXPECT_EQ(state.failure.code, CopyFailure::Code::NoConvertFull);
    ASSERT_EQ(state.failure.params.size(), 3u);
    EXPECT_EQ(state.failure.params[0], "big");
    EXPECT_EQ(state.failure.params[1], std::to_string(4u << 20));
    EXPECT_EQ(read(destination_ / "big"), "earlier copy");
    EXPECT_TRUE(temporaries(destination_).empty());
}

TEST_F(CopyTreeTest, FifosAreSkippedWithoutBeingOpened)
{
    ASSERT_EQ(::mkfifo((source_ / "pipe").c_str(), 0600), 0);
    put(source_, "d/f", "file");
    fs::create_symlink("pipe", source_ / "link_to_pipe");

    CopyState state = run_copy();

    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(read(destination_ / "d" / "f"), "file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination_ / "pipe")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination_ / "link_to_pipe")));
}

// The disk fills up in the middle of a large file: the files copied before
// it are still read back against their own hashes and named.
TEST_F(DiskFullTest, FilesCopiedBeforeTheDiskFilledUpAreVerifiedAndNamed)
{
    for (int i = 0; i < 6; ++i)
        put(source_, "f" + std::to_string(i), std::string(1000 + i, 'a' + i));
    const std::vector<std::string> order = listing(source_);
    CopyOptions options;
    options.after_count = [&] { write_big(source_ / order[3], 4u << 20); };

    std::string out;
    CopyState state = run_copy_capturing(out, options);

    EXPECT_LT(state.percent, 100);
    EXPECT_EQ(state.filename.toStdString(), order[3]);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(read(destination_ / order[i]), read(source_ / order[i])) << order[i];
    EXPECT_FALSE(fs::exists(destination_ / order[3]));
    EXPECT_TRUE(temporaries(destination_).empty());
}

// The drive must stand still while it is copied: a file added, one
// appended to and one removed after the count (a drive mounted for writing
// elsewhere) are found by the closing look, named, and there is no green.
TEST_F(CopyTreeTest, ADriveThatChangesDuringTheCopyIsNotReportedAsCopied)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* named;   // in the error line; empty: none named
    };
    const Case cases[] = {
        {"file added", [](const fs::path& drive) { std::ofstream(drive / "NEW.MP4") << "new"; }, "NEW.MP4"},
        {"file appended to", [](const fs::path& drive) { std::ofstream(drive / "a.MP4", std::ios::app) << "+tail"; },
         "a.MP4"},
        {"file removed", [](const fs::path& drive) { fs::remove(drive / "b.MP4"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source_);
        fs::remove_all(destination_);
        fs::create_directories(destination_);
        put(source_, "a.MP4", "recording a");
        put(source_, "b.MP4", "recording b");
        CopyOptions options;
        options.after_copy = [&] { c.change(source_); };
        const CopyState state = run_copy(options);
        EXPECT_LT(state.percent, 100);
        EXPECT_TRUE(state.error.contains("changed during the copy")) << state.error.toStdString();
        EXPECT_TRUE(state.error.contains(c.named)) << state.error.toStdString();
    }
}

// Without a change the closing look passes: green.
TEST_F(CopyTreeTest, ADriveThatStandsStillGoesGreenAfterTheClosingLook)
{
    put(source_, "a.MP4", "recording a");
    put(source_, "DCIM/b.MP4", "recording b");
    int looked = 0;
    CopyOptions options;
    options.after_copy = [&] { ++looked; };
    const CopyState state = run_copy(options);
    EXPECT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_EQ(looked, 1);
}

// The count finding no file is green only for a drive that holds none: a
// folder the walk could not read (here, one another file system covers)
// leaves the copy short of the drive, whatever the count found.
TEST_F(CopyTreeTest, NothingCountedIsGreenOnlyWhenTheDriveIsReallyEmpty)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "covering a folder with a tmpfs needs root";
    struct Case {
        const char* name;
        const char* folder;   // made on the drive, or none
        bool covered;         // a tmpfs mounted over it
        bool green;
    };
    const Case cases[] = {
        {"an empty drive", nullptr, false, true},
        {"an empty folder", "DCIM/", false, true},
        {"its only folder covered", "DCIM/", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source_);
        fs::remove_all(destination_);
        fs::create_directories(source_);
        fs::create_directories(destination_);
        if (c.folder)
            put(source_, c.folder, "");
        if (c.covered) {
            put(source_, "DCIM/REC_0001.MP4", "recording");
            ASSERT_EQ(::mount("tmpfs", (source_ / "DCIM").c_str(), "tmpfs", 0, "size=1m"), 0)
                << std::strerror(errno);
        }
        std::string out;
        const CopyState state = run_copy_capturing(out);
        if (c.covered)
            ::umount2((source_ / "DCIM").c_str(), MNT_DETACH);
        if (c.green) {
            EXPECT_EQ(state.percent, 100) << state.error.toStdString();
        } else {
            EXPECT_LT(state.percent, 100);
            EXPECT_TRUE(state.error.contains("could not be read")) << state.error.toStdString();
            EXPECT_NE(out.find("Cannot read DCIM"), std::string::npos) << out;
        }
    }
}
