// The Linux copier and source tree on their own: bytes, holes, links
// resolved beneath the root, sources that change while copied, unnamed
// temporaries, the flush seam and the destination lock.
#include "copy/file_copier.h"
#include "copy/temporaries_format.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// The size is the seed, so a failure can be repeated with the same bytes. Two calls with one size
// give identical content; use different sizes where files must differ.
std::string random_bytes(std::size_t size)
{
    std::mt19937 generator(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

void write(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one.
std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// mkdtemp replaces the six X's in place, which is why it gets the string's own buffer. On failure
// an empty path comes back, and the fixture stops on it.
fs::path make_temp_dir(const fs::path& base)
{
    std::string pattern = (base / "velm-copier-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// Lists the direct entries, folders included, and sorts them because a directory is read in no
// fixed order.
std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

class FileCopierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        from_dir_ = make_temp_dir(fs::temp_directory_path());
        to_dir_ = make_temp_dir(fs::temp_directory_path());
        ASSERT_FALSE(from_dir_.empty() || to_dir_.empty());
    }
    void TearDown() override
    {
        // With an error code the removal doesn't throw, so a folder that can't be cleared does not
        // hide the result of the test.
        std::error_code ignored;
        fs::remove_all(from_dir_, ignored);
        fs::remove_all(to_dir_, ignored);
    }
    // Copies the top-level file `name` of the source into the destination.
    // Copies the top-level file `name` of the source as `as` (default: the same).
    bool copy(FileCopier& copier, const std::string& name,
              const FileCopier::Progress& progress = {}, const std::string& as = "") const
    {
        // The root is opened anew for each call, so a copy sees the source folder as it is at that
        // moment and not as an earlier call found it.
        SourceFolder root = SourceFolder::open_root(from_dir_);
        SourceEntry entry = root.open(name);
        const std::string target = as.empty() ? name : as;
        return copier.copy(entry, target, target, progress);
    }
    fs::path from_dir_;
    fs::path to_dir_;
};

// ---- bytes ----------------------------------------------------------------

struct SizeCase {
    const char* name;
    std::size_t size;
    bool other_file_system;   // /dev/shm: the kernel's in-file-system copy is refused
};

void PrintTo(const SizeCase& c, std::ostream* out)
{
    *out << c.name;
}

class CopySizeTest : public FileCopierTest, public ::testing::WithParamInterface<SizeCase> {
protected:
    // The base runs first and makes both folders; the cases for another file system then exchange
    // the destination alone.
    void SetUp() override
    {
        FileCopierTest::SetUp();
        if (GetParam().other_file_system) {
            if (!fs::is_directory("/dev/shm"))
                GTEST_SKIP() << "no /dev/shm for a second file system";
            // Removed before the member is overwritten, since TearDown knows just the path that
            // to_dir_ holds at the end.
            fs::remove_all(to_dir_);
            to_dir_ = make_temp_dir("/dev/shm");
            ASSERT_FALSE(to_dir_.empty());
        }
    }
};

TEST_P(CopySizeTest, CopiesEveryByteBesideADifferentTargetAndReportsProgressUpToTheSize)
{
    const std::size_t size = GetParam().size;
    std::string content = random_bytes(size);
    write(from_dir_ / "f", content);
    // Its 26 bytes match none of the sizes tested, so the target differs from the source in every
    // case, the empty one included.
    const std::string earlier = "an earlier, different file";
    write(to_dir_ / "f", earlier);
    std::vector<std::uint64_t> seen;
    {
        // The block ends the copier's life before the destination is read, so the checks see what
        // it leaves behind for good.
        CopierSettings settings;
        settings.chunk_bytes = 1 << 20;
        // /dev/shm keeps its files in memory, which has to be allowed explicitly; the setting
        // stays off for the cases on the ordinary temporary folder.
        settings.allow_memory_destination = GetParam().other_file_system;   // /dev/shm
        FileCopier copier(to_dir_, settings);
        EXPECT_TRUE(copy(copier, "f", [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_EQ(total, size);
            seen.push_back(done);
        }));
        // The same source under a free name. One copier thus handles both a taken and a free
        // target in a single batch, and "g" must not turn into a beside name.
        EXPECT_TRUE(copy(copier, "f", {}, "g"));
        copier.finish();
    }
    EXPECT_EQ(read(to_dir_ / "f"), earlier);   // never replaced
    EXPECT_EQ(read(to_dir_ / "f (2)"), content);
    EXPECT_EQ(read(to_dir_ / "g"), content);
    EXPECT_EQ(names_in(to_dir_), (std::vector<std::string>{"f", "f (2)", "g"}));
    // Progress is reported at least once even for an empty file, where the one possible value is 0
    // and equals the size.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), size);
}

// The odd sizes leave a short last chunk: (1 << 20) + 7 ends with 7 bytes and (3 << 20) + 1 with a
// single one. An error in counting the remainder shows there and not at a round size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CopySizeTest,
    ::testing::Values(SizeCase{"Empty", 0, false}, SizeCase{"OneByte", 1, false},
                      SizeCase{"OnePage", 4096, false}, SizeCase{"ChunkPlus7", (1u << 20) + 7, false},
                      SizeCase{"ThreeChunksPlus1", (3u << 20) + 1, false},
                      SizeCase{"EmptyToOtherFileSystem", 0, true},
                      SizeCase{"ChunkPlus7ToOtherFileSystem", (1u << 20) + 7, true},
                      SizeCase{"ThreeChunksPlus1ToOtherFileSystem", (3u << 20) + 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileCopierTest, HolesStayHolesAndTheBytesAreIdentical)
{
    const fs::path from = from_dir_ / "sparse";
    {
        std::ofstream out(from, std::ios::binary);
        out << "head";
        // Seeking past the end and writing leaves a hole of nearly 16 MiB between the two words,
        // and the resize below adds another that reaches to the end of the file. The copier thus
        // meets a hole in the middle and one at the tail.
        out.seekp(16 << 20);
        out << "middle";
    }
    fs::resize_file(from, 40u << 20);
    struct stat source {};
    ASSERT_EQ(::stat(from.c_str(), &source), 0);
    // st_blocks counts units of 512 bytes. If they cover the whole size, no hole was kept and the
    // comparison below would prove nothing.
    if (source.st_blocks * 512 >= source.st_size)
        GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    {
        FileCopier copier(to_dir_);
        copy(copier, "sparse");
        copier.finish();
    }
    struct stat copied {};
    ASSERT_EQ(::stat((to_dir_ / "sparse").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_size, source.st_size);
    // The margin of 64 blocks is 32 KiB, enough for a different layout of the few data blocks but
    // far below the size of either hole.
    EXPECT_LE(copied.st_blocks, source.st_blocks + 64);   // not 40 MiB of zeros
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 40 MiB.
    EXPECT_TRUE(read(to_dir_ / "sparse") == read(from));
}

// ---- the source changes while it is copied ---------------------------------

struct ChangeCase {
    const char* name;
    void (*change)(const fs::path& file);
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class SourceChangeTest : public FileCopierTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(SourceChangeTest, IsASourceErrorAndNamesNothing)
{
    write(from_dir_ / "f", random_bytes(3u << 20));
    bool changed = false;
    {
        CopierSettings settings;
        // The 3 MiB file takes several chunks of this size, so progress is reported while part of
        // it is still to be copied.
        settings.chunk_bytes = 1 << 20;
        FileCopier copier(to_dir_, settings);
        EXPECT_THROW(copy(copier, "f",
                          [&](std::uint64_t done, std::uint64_t) {
                              // Waits until some bytes are done, so that the change falls after
                              // the copier has looked at the file. The flag keeps it to one
                              // change, although progress is reported again later.
                              if (done > 0 && !changed) {
                                  changed = true;
                                  GetParam().change(from_dir_ / "f");
                              }
                          }),
                     SourceError);
    }
    // Without this the test could pass on a SourceError that had nothing to do with the change.
    EXPECT_TRUE(changed);
    EXPECT_TRUE(fs::is_empty(to_dir_));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SourceChangeTest,
    ::testing::Values(
        ChangeCase{"Grows",
                   [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }},
        ChangeCase{"Shrinks", [](const fs::path& f) { fs::resize_file(f, 1u << 20); }},
        ChangeCase{"RewrittenInPlace",
                   [](const fs::path& f) {
                       // UTIME_OMIT leaves the access time alone, and the second entry moves the
                       // modification time to 2000000000 seconds. Size and bytes stay as they
                       // were, so this change can be noticed by the file's times but not by its
                       // length or content.
                       timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
                       ::utimensat(AT_FDCWD, f.c_str(), later, 0);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- links resolved beneath the root --------------------------------------

struct LinkCase {
    const char* name;
    const char* link;     // made in folder "a" of the drive
    const char* target;
    SourceKind kind;
};

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.name;
}

class LinkResolutionTest : public FileCopierTest, public ::testing::WithParamInterface<LinkCase> {
};

TEST_P(LinkResolutionTest, InsideIsFollowedOutsideIsRefused)
{
    const LinkCase& c = GetParam();
    fs::create_directories(from_dir_ / "a");
    fs::create_directories(from_dir_ / "b");
    write(from_dir_ / "b" / "f", "inside");
    // The file really exists one level above the root, so "../../velm-host-file" from folder "a"
    // would reach it. The refusal is then due to where it lies, not to a missing target.
    write(from_dir_.parent_path() / "velm-host-file", "host");
    fs::create_symlink(c.target, from_dir_ / "a" / c.link);

    SourceFolder root = SourceFolder::open_root(from_dir_);
    // The link is opened through its own folder, from which relative targets are resolved, but the
    // limit remains the root: "../b/f" leaves "a" and is still inside.
    SourceFolder a = root.open("a").open_folder();
    EXPECT_EQ(static_cast<int>(a.open(c.link).kind()), static_cast<int>(c.kind));
    // It lies outside from_dir_, so TearDown would not remove it.
    fs::remove(from_dir_.parent_path() / "velm-host-file");
}

// The border is the root, not the folder of the link: ".." from "a" is the root itself and is
// allowed, while "../.." is above it. A target that is missing or a link to itself resolves to
// nothing, so it is skipped and not called outside.
INSTANTIATE_TEST_SUITE_P(
    Links, LinkResolutionTest,
    ::testing::Values(LinkCase{"SiblingFile", "x", "../b/f", SourceKind::file},
                      LinkCase{"SiblingFolder", "x", "../b", SourceKind::folder},
                      LinkCase{"RootItself", "x", "..", SourceKind::folder},
                      LinkCase{"ChainInside", "x", "../b/../b/./f", SourceKind::file},
                      LinkCase{"AboveTheRoot", "x", "../../velm-host-file", SourceKind::outside},
                      LinkCase{"Absolute", "x", "/etc/hostname", SourceKind::outside},
                      LinkCase{"Dangling", "x", "missing", SourceKind::skipped},
                      LinkCase{"ToItself", "x", "x", SourceKind::skipped}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileCopierTest, EntriesSwappedForLinksAfterTheListingLeadNowhereOutside)
{
    fs::create_directories(from_dir_ / "d");
    write(from_dir_ / "f", "drive file");
    write(from_dir_ / "d" / "g", "drive folder file");
    SourceFolder root = SourceFolder::open_root(from_dir_);
    // Taken before the swap on purpose: the entries keep the kinds they had as a real file and a
    // real folder.
    std::vector<ListedEntry> listed = root.list();
    ASSERT_EQ(listed.size(), 2u);

    fs::remove(from_dir_ / "f");
    fs::remove_all(from_dir_ / "d");
    fs::create_symlink("/etc/hostname", from_dir_ / "f");
    fs::create_symlink("/etc", from_dir_ / "d");

    for (const ListedEntry& entry : listed) {
        EXPECT_NE(entry.kind, SourceKind::unresolved) << entry.name;   // listed before the swap
        // Opening decides the kind again from what stands there now. A caller that went by the
        // listed kind would follow the new links to the host.
        EXPECT_EQ(static_cast<int>(root.open(entry.name).kind()),
                  static_cast<int>(SourceKind::outside))
            << entry.name;
    }
}

// ---- temporaries, flushes and the lock -----------------------------------

TEST_F(FileCopierTest, CopiesWaitWithoutANameUntilTheBatchIsFlushed)
{
    write(from_dir_ / "f", "data");
    write(from_dir_ / "g", "more data");
    std::vector<std::size_t> named_at_flush;
    CopierSettings settings;
    // The hook gets the number of files named so far, which lets the test see on which side of the
    // naming each flush falls.
    settings.before_flush = [&](std::size_t named) { named_at_flush.push_back(named); };
    FileCopier copier(to_dir_, settings);
    copy(copier, "f");
    copy(copier, "g");
    EXPECT_TRUE(fs::is_empty(to_dir_));   // unnamed while waiting
    // Both files wait in one batch until this call, which flushes their bytes first and gives
    // names afterwards. A crash in between thus can't leave a name on data that was not yet
    // written out.
    copier.finish();
    EXPECT_EQ(names_in(to_dir_), (std::vector<std::string>{"f", "g"}));
    // One flush before naming, one after.
    EXPECT_EQ(named_at_flush, (std::vector<std::size_t>{0, 2}));
}

TEST_F(FileCopierTest, AFailedFlushNamesNothingAndLeavesNothingBehind)
{
    for (const char* name : {"a", "b", "c"})
        write(from_dir_ / name, random_bytes(5000));
    CopierSettings settings;
    // Throws at the first flush, which comes before the first name is given, so all three copies
    // are still without one.
    settings.before_flush = [](std::size_t) {
        throw std::system_error(EIO, std::generic_category(), "simulated write-back failure");
    };
    {
        FileCopier copier(to_dir_, settings);
        for (const char* name : {"a", "b", "c"})
            copy(copier, name);
        EXPECT_THROW(copier.finish(), std::system_error);
        // After a failed write-back the kernel may report the next flush as successful although
        // data was lost. The copier therefore remembers the failure: the second call throws its
        // own CopyError, not the hook's system_error again.
        EXPECT_THROW(copier.finish(), CopyError);   // no second try passes
    }
    EXPECT_TRUE(fs::is_empty(to_dir_));
}

TEST_F(FileCopierTest, ASecondCopierIntoTheSameFolderRefusesWhileTheFirstHoldsIt)
{
    write(from_dir_ / "f", "data");
    {
        FileCopier first(to_dir_);
        copy(first, "f");
        // The folder is claimed in the constructor, so the refusal comes before the second copier
        // can touch the files of the first.
        EXPECT_THROW(FileCopier second(to_dir_), CopyError);
        first.finish();
    }
    // The first copier is gone at the end of its block, and with it the claim on the folder.
    FileCopier later(to_dir_);
    // Makes the folder at once: "x" is checked below without a call to finish, which concerns
    // waiting files.
    EXPECT_NO_THROW(later.enter_folder("x"));
    EXPECT_EQ(names_in(to_dir_), (std::vector<std::string>{"f", "x"}));
}

// ---- beside names ----------------------------------------------------------

// A drive file's candidates are its own name, then "name (2)", "name (3)"
// of that name: a candidate another copy of the same batch took before it
// was named gives the drive name's next candidate, never one beside the
// taken name. So whichever order the drive lists its files in, the next
// insertion finds every file again and copies none a second time.
TEST_F(FileCopierTest, BesideNamesAreTheDriveNamesOwnWhateverTheListingOrder)
{
    write(to_dir_ / "x.txt", "another unit's x");
    write(from_dir_ / "x.txt", "this unit's x");
    write(from_dir_ / "x (2).txt", "this unit's x (2)");
    // Each round is a new insertion. In the first, "x (2).txt" takes its own name; x.txt then
    // finds its name held by the other unit and "x (2).txt" taken in the batch, so it becomes "x
    // (3).txt". In the later rounds each file meets its own bytes among its candidates, whichever
    // comes first, and nothing is added.
    for (const auto& order : {std::vector<std::string>{"x (2).txt", "x.txt"},
                              std::vector<std::string>{"x.txt", "x (2).txt"},
                              std::vector<std::string>{"x (2).txt", "x.txt"}}) {
        FileCopier copier(to_dir_);
        for (const std::string& name : order)
            copy(copier, name);
        copier.finish();
    }
    EXPECT_EQ(names_in(to_dir_), (std::vector<std::string>{"x (2).txt", "x (3).txt", "x.txt"}))
        << "a drive file was stored twice";
    EXPECT_EQ(read(to_dir_ / "x.txt"), "another unit's x");
    EXPECT_EQ(read(to_dir_ / "x (2).txt"), "this unit's x (2)");
    EXPECT_EQ(read(to_dir_ / "x (3).txt"), "this unit's x");
}

// ---- temporaries a copy left ----------------------------------------------

// A listed temporary whose removal fails (here: its folder is immutable)
// stays listed, and the next copy into the folder removes it.
TEST_F(FileCopierTest, ALeftoverWhoseRemovalFailsStaysListedUntilItIsGone)
{
    const std::string name = ".velm-0123456789abcdef.part";
    fs::create_directories(to_dir_ / "sub");
    write(to_dir_ / "sub" / name, "left by a crash");
    CopierSettings settings;
    settings.temporaries_list = from_dir_ / "temporaries";
    // The list holds routes relative to the destination, one per line, in the encoding of
    // temporaries_format. The line break is not part of line_of and is added here.
    const std::string listed = temporaries_format::line_of("sub/" + name) + "\n";
    write(settings.temporaries_list, listed);
    const std::string sub = "'" + (to_dir_ / "sub").string() + "'";
    // An immutable folder refuses the removal of its entries even to root, whom permission bits
    // would not stop. Setting the flag needs privileges and a file system that supports it, hence
    // the skip.
    if (std::system(("chattr +i " + sub + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system takes no immutable folders";
    // Takes the flag off when the test leaves early through an assertion; with it still set,
    // TearDown could not remove the folder. Running once more after the explicit call below does
    // no harm.
    struct Mutable {
        std::string folder;
        ~Mutable() { static_cast<void>(!std::system(("chattr -i " + folder).c_str())); }
    } undo{sub};
    { FileCopier copier(to_dir_, settings); }
    // Building a copier is enough to try the clean-up; no file is copied and finish is not called.
    EXPECT_TRUE(fs::exists(to_dir_ / "sub" / name));
    EXPECT_EQ(read(settings.temporaries_list), listed) << "a leftover that still stands left the list";

    // Done by hand before the second copier is built, since the guard acts only at the end of the
    // test.
    ASSERT_EQ(std::system(("chattr -i " + sub).c_str()), 0);
    { FileCopier copier(to_dir_, settings); }
    EXPECT_FALSE(fs::exists(to_dir_ / "sub" / name));
    // The list may be emptied or removed; both read as "".
    EXPECT_EQ(read(settings.temporaries_list), "");
}
