/*
 * Runs FileCopier on real files in a pair of temporary folders and compares the results byte for
 * byte. The base fixture creates a source and a target folder for each test and removes both
 * afterwards; one derived fixture can move the target to a second filesystem, another supplies
 * sources that cannot be copied. The tests share a pattern: prepare both sides, call copy(), then
 * check the target's content and, in most of them, that no temporary stays beside it.
 */
#include "platform/file_copier.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <tuple>

namespace fs = std::filesystem;

namespace {

std::string random_bytes(std::size_t size)
{
    // Seeding with the size gives the same bytes on every run, so a failing size can be
    // reproduced.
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

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path make_temp_dir(const fs::path& base)
{
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a mutable
    // string; failure yields an empty path, which the callers assert against.
    std::string pattern = (base / "velm-copier-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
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
        std::error_code ignored;
        fs::remove_all(from_dir_, ignored);
        fs::remove_all(to_dir_, ignored);
    }
    fs::path from_dir_;
    fs::path to_dir_;
    FileCopier copier_;
};

// Sizes around the buffer and chunk edges, on one filesystem and across two
// (where the kernel's in-filesystem copy is refused and the fallbacks run).
class CopySizeTest : public FileCopierTest,
                     public ::testing::WithParamInterface<std::tuple<std::size_t, bool>> {
protected:
    void SetUp() override
    {
        FileCopierTest::SetUp();
        if (std::get<1>(GetParam())) {
            if (!fs::is_directory("/dev/shm"))
                GTEST_SKIP() << "no /dev/shm for a second filesystem";
            // Remove the folder the base made before its path is overwritten, since TearDown only
            // knows the current to_dir_.
            fs::remove_all(to_dir_);
            to_dir_ = make_temp_dir("/dev/shm");
            ASSERT_FALSE(to_dir_.empty());
        }
    }
};

TEST_P(CopySizeTest, CopiesEveryByteAndReplacesTheTarget)
{
    std::string content = random_bytes(std::get<0>(GetParam()));
    write(from_dir_ / "f", content);
    // These 26 bytes are longer than the 0 and 1 byte sources, so a target overwritten without
    // being shortened would show a leftover tail.
    write(to_dir_ / "f", "an earlier, different copy");

    copier_.copy(from_dir_ / "f", to_dir_ / "f");
    copier_.copy(from_dir_ / "f", to_dir_ / "g");   // the method chosen first is kept

    EXPECT_EQ(read(to_dir_ / "f"), content);
    EXPECT_EQ(read(to_dir_ / "g"), content);
    EXPECT_FALSE(fs::exists(FileCopier::temporary_for(to_dir_ / "f")));
}

// Five sizes times two placements make ten cases; (1u << 20) + 7 is 1048583 bytes, just past one
// MiB.
INSTANTIATE_TEST_SUITE_P(Sizes, CopySizeTest,
                         ::testing::Combine(::testing::Values(0, 1, 4096, (1u << 20) + 7,
                                                              (3u << 20) + 1),
                                            ::testing::Bool()));

TEST_F(FileCopierTest, LeftoverTemporaryIsReplacedNotFollowed)
{
    write(from_dir_ / "f", "new");
    write(from_dir_ / "victim", "untouched");
    // The link sits exactly where the copier puts its temporary. Writing through it would put
    // "new" into victim.
    fs::create_symlink(from_dir_ / "victim", FileCopier::temporary_for(to_dir_ / "f"));

    copier_.copy(from_dir_ / "f", to_dir_ / "f");

    EXPECT_EQ(read(to_dir_ / "f"), "new");
    EXPECT_EQ(read(from_dir_ / "victim"), "untouched");
    // symlink_status looks at the link itself, so a link left behind is noticed even if it
    // dangles.
    EXPECT_FALSE(fs::exists(fs::symlink_status(FileCopier::temporary_for(to_dir_ / "f"))));
}

TEST_F(FileCopierTest, LongestNamesGetAShortTemporary)
{
    // Linux filesystems commonly limit a name to 255 bytes, so appending any suffix to this one
    // would make it too long.
    std::string name(255, 'n');
    write(from_dir_ / name, "long");

    copier_.copy(from_dir_ / name, to_dir_ / name);

    EXPECT_EQ(read(to_dir_ / name), "long");
    EXPECT_EQ(FileCopier::temporary_for(to_dir_ / name), FileCopier::temporary_for(to_dir_ / name));
    EXPECT_LE(FileCopier::temporary_for(to_dir_ / name).filename().string().size(), 255u);
}

struct BadSourceCase {
    const char* name;
    bool fifo;
};

class BadSourceTest : public FileCopierTest, public ::testing::WithParamInterface<BadSourceCase> {};

TEST_P(BadSourceTest, FailsWithoutBlockingAndKeepsTheTarget)
{
    fs::path from = from_dir_ / "source";
    if (GetParam().fifo) {
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
        // blocking open would hang the test.
        ASSERT_EQ(::mkfifo(from.c_str(), 0600), 0);
    }
    write(to_dir_ / "f", "earlier");

    EXPECT_THROW(copier_.copy(from, to_dir_ / "f"), std::system_error);

    EXPECT_EQ(read(to_dir_ / "f"), "earlier");
    EXPECT_FALSE(fs::exists(fs::symlink_status(FileCopier::temporary_for(to_dir_ / "f"))));
}

INSTANTIATE_TEST_SUITE_P(Sources, BadSourceTest,
                         ::testing::Values(BadSourceCase{"Missing", false},
                                           BadSourceCase{"Fifo", true}),
                         [](const auto& info) { return std::string(info.param.name); });
