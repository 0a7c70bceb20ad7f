/*
 * Runs whole copies from a source tree to a destination tree on disk and compares the outcome with
 * literal expectations. The tests put files through the shared fixture, start the copy, then check
 * three results together: the files that stand in the destination, the returned CopyState and the
 * lines printed to standard output. Trees, settings and links must be in place before the copy
 * starts, since most tests look at the result just once, after it ends. The last test instead
 * starts the Downloader itself and polls its state from this thread while worker threads do the
 * copying.
 */
#include "copy_test_tree.h"
#include "support/file_system_traits.h"

#include "device/downloader.h"
#include "platform/worker_threads.h"

#include <QFile>

#include <algorithm>
#include <sstream>

using Files = std::vector<std::pair<std::string, std::string>>;

// ---- whole trees: what is copied, kept, skipped and created ---------------

struct TreeCase {
    // Becomes the suffix of the test's name, so it must be unique in the suite and hold letters
    // and digits alone.
    const char* name;
    // A path ending in '/' stands for an empty folder here as well, and its content is left "".
    Files source;
    Files existing;         // already in the destination before the copy
    Files expected;         // in the destination afterwards; "x/" is a folder
    // The test looks up listed paths and no others, so a name that must not appear has to be
    // written here; leaving it out of the expected files does not check it.
    std::vector<std::string> absent;
    bool filename_empty;    // no file was handled at all
    bool any_byte_names = false;   // needs case-sensitive names of any bytes
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* out)
{
    *out << c.name;
}

class TreeCopyTest : public CopyTreeTest, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(TreeCopyTest, DestinationHoldsExactlyWhatIsExpected)
{
    const TreeCase& c = GetParam();
    // This must come before the first put: where case is folded, "personal.id" and "Personal.id"
    // would land in one file and the source would no longer be the one described.
    if (c.any_byte_names && !file_system_traits::takes_any_byte_names(root_))
        GTEST_SKIP() << "names here fold case or must be Unicode";
    for (const auto& [path, content] : c.source)
        put(source_, path, content);
    for (const auto& [path, content] : c.existing)
        put(destination_, path, content);

    CopyState state = run_copy();

    // A copy that finds no file to handle still ends at 100, as the two cases with an empty
    // filename show.
    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(state.filename.isEmpty(), c.filename_empty);
    for (const auto& [path, content] : c.expected) {
        if (path.back() == '/')
            EXPECT_TRUE(fs::is_directory(destination_ / path)) << path;
        else
            EXPECT_EQ(read(destination_ / path), content) << path;
    }
    // symlink_status does not follow links, so a dangling link left under the name counts as
    // present; a plain exists would miss it.
    for (const std::string& path : c.absent)
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination_ / path))) << path;
    EXPECT_TRUE(temporaries(destination_).empty());
}

// The beside cases count upwards from the drive's own name. For taken.mp4, NoConvert already holds
// "other" under that name and "another" under "taken (2).mp4"; both differ from "drive", so the
// file lands in "taken (3).mp4". In the ignored-names case a/b/c/ is expected although its one
// entry is ignored, because other files of the drive exist.
INSTANTIATE_TEST_SUITE_P(
    Trees, TreeCopyTest,
    ::testing::Values(
        TreeCase{"IgnoredNamesAtEveryDepthButNotTheirCaseVariants",
                 {{"personal.id", "x"}, {"Personal.id", "PP"}, {"a/personal.id", "y"},
                  {"a/b/PERSONAL.ID", "zz"}, {"lost+found/lost", "l"},
                  {"a/System Volume Information/s", "s"}, {"LOST+FOUND/z", "z"},
                  {"a/lost+found/", ""}, {"a/b/c/personal.id/inner", "i"},
                  {"system volume information/v", "v"}},
                 {},
                 {{"Personal.id", "PP"}, {"a/b/PERSONAL.ID", "zz"}, {"LOST+FOUND/z", "z"},
                  {"system volume information/v", "v"}, {"a/b/c/", ""}},
                 {"personal.id", "a/personal.id", "lost+found", "a/System Volume Information",
                  "a/lost+found", "a/b/c/personal.id"},
                 false, true},
        // Nothing in NoConvert is replaced: a file of the same size is only
        // the drive's when its bytes are; otherwise the drive's goes beside.
        TreeCase{"OtherFilesKeptTheDrivesStoredBesideEqualBytesPresent",
                 {{"same", "new!"}, {"longer", "new content"}, {"shorter", "ab"},
                  {"equal.txt", "same bytes"}, {"d/fresh", "f"}, {"taken.mp4", "drive"}, {"folder", "a file on the drive"}, {"file/in", "i"}},
                 {{"same", "old!"}, {"longer", "old"}, {"shorter", "old old old"},
                  {"equal.txt", "same bytes"}, {"only-here", "mine"}, {"taken.mp4", "other"},
                  {"taken (2).mp4", "another"}, {"folder/", ""}, {"file", "a file in NoConvert"}},
                 {{"same", "old!"}, {"same (2)", "new!"}, {"longer", "old"},
                  {"longer (2)", "new content"}, {"shorter", "old old old"}, {"shorter (2)", "ab"},
                  {"equal.txt", "same bytes"}, {"d/fresh", "f"}, {"only-here", "mine"},
                  {"taken.mp4", "other"}, {"taken (2).mp4", "another"}, {"taken (3).mp4", "drive"},
                  {"folder (2)", "a file on the drive"}, {"file", "a file in NoConvert"},
                  {"file (2)/in", "i"}},
                 {"equal (2).txt"},
                 false},
        TreeCase{"EmptyFoldersCreatedOnceAFileExists",
                 {{"f", "1"}, {"e1/", ""}, {"x/e2/", ""}, {"x/y/g", "g"}, {"empty", ""}},
                 {},
                 {{"f", "1"}, {"e1/", ""}, {"x/e2/", ""}, {"x/y/g", "g"}, {"empty", ""}},
                 {},
                 false},
        TreeCase{"FoldersWithoutFilesCreateNothing",
                 {{"e1/", ""}, {"x/e2/", ""}, {"lost+found/ignored", "i"}},
                 {},
                 {},
                 {"e1", "x"},
                 true},
        TreeCase{"NothingButLostAndFound",
                 {{"lost+found/a", "a"}, {"lost+found/b/c", "c"}},
                 {},
                 {},
                 {"lost+found"},
                 true},
        TreeCase{"CyrillicSpacesBackslashesAndRawBytesKeptExactly",
                 {{"Папка с файлами/отчёт 1.txt", "r"}, {"raw\xff\xfe name", "b"},
                  {"back\\slash", "s"}, {" a b / c ", "c"}, {"dir\x80/\xc3", "d"}},
                 {},
                 {{"Папка с файлами/отчёт 1.txt", "r"}, {"raw\xff\xfe name", "b"},
                  {"back\\slash", "s"}, {" a b / c ", "c"}, {"dir\x80/\xc3", "d"}},
                 {"back", "slash"},
                 false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- no usable destination --------------------------------------------------

struct NoDestinationCase {
    const char* name;
    const char* stored;   // nullptr: no conf.xml at all
};

void PrintTo(const NoDestinationCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoDestinationTest : public CopyTreeTest,
                          public ::testing::WithParamInterface<NoDestinationCase> {};

TEST_P(NoDestinationTest, CopiesNothingAndSaysSoOnce)
{
    // The pointer is tested, not the text: an empty string still stores a setting with an empty
    // path, while nullptr takes the settings file away.
    if (GetParam().stored)
        store_destination(GetParam().stored);
    else
        fs::remove(root_ / "conf.xml");
    put(source_, "f", "data");
    put(source_, "d/g", "data");
    // Taken after the files are put, so that a difference from the later listing comes from the
    // copy itself.
    auto before = listing(root_);

    ::testing::internal::CaptureStdout();
    CopyState state = run_copy();
    std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(state.percent, 0);
    // Two files in two places are waiting, yet one line is expected: the message belongs to the
    // insertion and is not repeated for each file.
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_TRUE(fs::is_empty(destination_));
    // Nothing resolved against the working folder; the insertion is in the
    // catalog beside the records.
    before.push_back("catalog.sqlite");
    std::vector<std::string> after = listing(root_);
    // The catalog's name was appended at the end, so both lists are sorted before they are
    // compared. Equality then catches removed entries as well as added ones.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Settings, NoDestinationTest,
                         ::testing::Values(NoDestinationCase{"NoSettingsFile", nullptr},
                                           NoDestinationCase{"EmptyPath", ""},
                                           NoDestinationCase{"RelativePath", "NoConvert"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- destination folder missing when the copy begins -----------------------

// A NoConvert on a disk that is not mounted must not be made on the disk
// beneath: whatever the drive's listing starts with, nothing is written.
class MissingDestinationTest : public CopyTreeTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingDestinationTest, CopiesNothingCreatesNothingAndSaysWhy)
{
    // Just the folder goes. The setting still names its path, which is why the failure below can
    // carry that path as its parameter.
    fs::remove_all(destination_);
    put(source_, GetParam(), "data");

    std::string out;
    CopyState state = run_copy_capturing(out);

    EXPECT_EQ(state.percent, 0);
    EXPECT_TRUE(state.error.contains("does not exist")) << state.error.toStdString();
    EXPECT_EQ(state.failure.code, CopyFailure::Code::NoConvertMissing);
    // The count is asserted, not merely expected, because the next line indexes the first element.
    ASSERT_EQ(state.failure.params.size(), 1u);
    EXPECT_EQ(state.failure.params[0], destination_.string());
    EXPECT_EQ(line_count(out), 1) << out;
    EXPECT_FALSE(fs::exists(destination_));
}

INSTANTIATE_TEST_SUITE_P(ListingStartsWith, MissingDestinationTest,
                         ::testing::Values("f", "d/g"),
                         [](const auto& info) {
                             // A '/' is not allowed in a test name, so the first letter chooses
                             // it: "f" gives AFile and "d/g" gives AFolder.
                             return std::string(info.param[0] == 'f' ? "AFile" : "AFolder");
                         });

// ---- links and special files -----------------------------------------------

TEST_F(CopyTreeTest, LinksInsideTheDriveAreFollowedLinksOutsideAreSkipped)
{
    if (!file_system_traits::makes_links(root_))
        GTEST_SKIP() << "no symbolic links here";
    // These stand beside the drive's folder, not in it. They really exist, so skipping the links
    // to them can't be explained by a missing target.
    put(root_, "host/secret", "host file");
    put(root_, "host/dir/s", "host folder file");
    put(source_, "real/f", "inside");
    fs::create_symlink("real/f", source_ / "to_file");
    fs::create_symlink(root_ / "host" / "secret", source_ / "out_file");
    // Resolved from the folder that holds the link, so it relies on source_ standing directly in
    // root_. Otherwise it would dangle, and its line in the output would be missing.
    fs::create_symlink("../host/dir", source_ / "out_dir");
    fs::create_symlink("missing", source_ / "dangling");

    ::testing::internal::CaptureStdout();
    CopyState state = run_copy();
    std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(read(destination_ / "to_file"), "inside");
    // The content is stored as a file of its own; a copied link would point to a route that means
    // something just inside the drive.
    EXPECT_FALSE(fs::is_symlink(destination_ / "to_file"));
    EXPECT_EQ(read(destination_ / "real" / "f"), "inside");
    for (const char* skipped : {"out_file", "out_dir", "dangling"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination_ / skipped))) << skipped;
    // The two links that lead outside are each named once. The dangling one is skipped without a
    // line, or the count would be three.
    EXPECT_EQ(line_count(out), 2) << out;
    EXPECT_NE(out.find("out_file"), std::string::npos);
    EXPECT_NE(out.find("out_dir"), std::string::npos);
}

// What stops the descent is a folder that is already open on the current route, not one that was
// seen earlier. "alias" leads to "real", which is no ancestor of it, so it is entered and f is
// stored twice. "self", "real/up" and "alias/up" all lead back to the root, which is an ancestor
// on each route.
TEST_F(CopyTreeTest, FolderReachedByTwoRoutesIsCopiedUnderBothButCyclesAreNotEntered)
{
    if (!file_system_traits::makes_links(root_))
        GTEST_SKIP() << "no symbolic links here";
    put(source_, "real/f", "inside");
    fs::create_symlink("..", source_ / "real" / "up");
    fs::create_symlink("real", source_ / "alias");
    fs::create_symlink(".", source_ / "self");

    CopyState state = run_copy();

    EXPECT_EQ(state.percent, 100);
    EXPECT_EQ(read(destination_ / "real" / "f"), "inside");
    EXPECT_EQ(read(destination_ / "alias" / "f"), "inside");
    EXPECT_FALSE(fs::exists(destination_ / "self"));
    EXPECT_FALSE(fs::exists(destination_ / "real" / "up"));
    EXPECT_FALSE(fs::exists(destination_ / "alias" / "up"));
}

// ---- progress while the copy runs ----------------------------------------

TEST_F(CopyTreeTest, ObservedPercentNeverFallsNorPasses100BeforeTheEnd)
{
    // Spreads the files over d0 to d6 with sizes from 0 to 299 bytes, 44850 in total, so that
    // progress has many small steps and an empty file among them.
    for (int i = 0; i < 300; ++i)
        put(source_, "d" + std::to_string(i % 7) + "/f" + std::to_string(i), std::string(i, 'x'));

    WorkerThreads workers;
    auto downloader = Downloader::start(text_from_path(source_), workers);
    std::vector<int> seen;
    // Polls without a pause to catch as many intermediate values as it can. The loop may run few
    // times or not at all if the workers finish first.
    while (workers.running() > 0)
        seen.push_back(downloader->get_state().percent);
    workers.wait_all();
    // Read after the workers have ended, so it is the final value, and it guarantees that the list
    // is not empty when back() is called.
    seen.push_back(downloader->get_state().percent);

    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));   // so no value passes the last
    EXPECT_EQ(seen.back(), 100);
}
