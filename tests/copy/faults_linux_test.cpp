// Faults of real storage, from a FUSE file system that passes every call
// to a folder and fails the chosen ones: the destination failing on write,
// on flush and on read-back, the drive failing in the middle of a file, and
// NoConvert filling up in the middle of a name beside another file. Each
// time: no green, nothing under a real name that is not the drive's file
// verified, the reason in the state and the record, and the next insertion,
// with the fault gone, completes.
#include "copy_test_tree.h"
#include "fault_file_system.h"
#include "linux_test_files.h"

#include <random>

namespace {

enum class Side { destination, drive };

struct FaultCase {
    const char* name;
    Side side;
    std::string rule;     // a line of the fault file system's rules
    bool beside;          // NoConvert holds another clip.mp4 first
    QString reason;       // in the error line
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

}  // namespace

class FaultTest : public FaultFileSystem, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, NoGreenNothingUnverifiedNamedTheReasonSaidAndTheNextInsertionCompletes)
{
    const FaultCase& c = GetParam();
    // Files of the drive go through the fault file system when it is the drive.
    fs::path drive_files = source_;
    if (c.side == Side::drive) {
        drive_files = backing_;
        source_ = mount_point_;
    } else {
        fs::create_directories(backing_ / "NoConvert");
        destination_ = mount_point_ / "NoConvert";
        store_destination(destination_.string());
    }
    const std::string clip = random_bytes(512 << 10);
    put(drive_files, "a.mp4", "small a");
    put(drive_files, "clip.mp4", clip);
    put(drive_files, "z.mp4", "small z");
    if (c.beside)
        put(destination_, "clip.mp4", "someone else's clip");
    set_rule(c.rule);

    const CopyState failed = run_copy();
    EXPECT_LT(failed.percent, 100);
    EXPECT_TRUE(failed.error.contains(c.reason)) << failed.error.toStdString();
    for (const std::string& stored : files_below(destination_)) {
        if (c.beside && stored == "clip.mp4") {
            EXPECT_EQ(read(destination_ / stored), "someone else's clip");
            continue;
        }
        const std::string route = c.beside && stored == "clip (2).mp4" ? "clip.mp4" : stored;
        EXPECT_EQ(read(destination_ / stored), read(drive_files / route)) << stored << " is not the drive's";
    }
    EXPECT_TRUE(temporaries(destination_).empty());
    const fs::path record = path_from_text(failed.record_path);
    bool said = false, listed = c.side != Side::drive;
    for (const std::string& line : lines_of(record)) {
        said = said
            || (line.rfind("result: error: ", 0) == 0 && line.find(c.reason.toStdString()) != std::string::npos);
        listed = listed || line.rfind("unreadable\t-\t-\t-\t-\tclip.mp4\t", 0) == 0;
    }
    EXPECT_TRUE(said) << "the record names the reason: " << record;
    EXPECT_TRUE(listed) << "the record names the drive's file that failed: " << record;

    set_rule("");
    const CopyState next = run_copy();
    ASSERT_EQ(next.percent, 100) << next.error.toStdString();
    EXPECT_EQ(read(destination_ / (c.beside ? "clip (2).mp4" : "clip.mp4")), clip);
    EXPECT_EQ(read(destination_ / "a.mp4"), "small a");
    EXPECT_EQ(read(destination_ / "z.mp4"), "small z");
    EXPECT_TRUE(temporaries(destination_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Storage, FaultTest,
    ::testing::Values(
        FaultCase{"DestinationWriteFails", Side::destination, "write EIO * 65536", false,
                  "Input/output error"},
        FaultCase{"DestinationFlushFails", Side::destination, "fsync EIO *", false, "cannot flush"},
        FaultCase{"DestinationReadBackFails", Side::destination, "read EIO *", false,
                  "cannot read back"},
        FaultCase{"DriveFailsMidFile", Side::drive, "read EIO clip.mp4 65536", false,
                  "could not be read"},
        FaultCase{"DestinationFullMidBesideName", Side::destination, "write ENOSPC * 65536", true,
                  "NoConvert is full"},
        // The name is looked at after the rename: a file system that says
        // it renamed and did not never gives a green.
        FaultCase{"DestinationRenameLies", Side::destination, "rename LIE clip.mp4", false,
                  "does not stand under its name"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A same-sized file in NoConvert whose reads fail (a bad sector) is not
// proven the drive's: the drive's file goes beside it and the unit goes
// green; the unreadable one is left as it is.
TEST_F(FaultFileSystem, ATargetThatFailsToReadGetsTheDrivesFileBesideItAndGreen)
{
    fs::create_directories(backing_ / "NoConvert");
    destination_ = mount_point_ / "NoConvert";
    store_destination(destination_.string());
    const std::string clip = random_bytes(256 << 10);
    const std::string theirs = random_bytes(256 << 10);
    put(source_, "clip.mp4", clip);
    put(backing_ / "NoConvert", "clip.mp4", theirs);
    set_rule("read EIO NoConvert/clip.mp4");

    std::string out;
    const CopyState state = run_copy_capturing(out);
    ASSERT_EQ(state.percent, 100) << state.error.toStdString();
    EXPECT_NE(out.find("Cannot read clip.mp4 in NoConvert"), std::string::npos) << out;
    set_rule("");
    EXPECT_EQ(read(destination_ / "clip (2).mp4"), clip);
    EXPECT_EQ(read(destination_ / "clip.mp4"), theirs);
}
