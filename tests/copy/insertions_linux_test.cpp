// Insertion after insertion into one NoConvert: nothing standing there is
// ever replaced, a file counts as present only when it is provably the
// same, and every insertion goes green, on tmpfs, loop-mounted ext4 and
// exFAT through FUSE (case-insensitive, no unnamed temporaries).
#include "linux_test_files.h"
#include "mounted_destination.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

using Kind = MountedFileSystem::Kind;

namespace {

std::string bytes_of(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// How many files below `folder` hold exactly `content`.
int holders_of(const fs::path& folder, const std::string& content)
{
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && fs::file_size(entry.path()) == content.size()) {
            std::ifstream in(entry.path(), std::ios::binary);
            count += std::string(std::istreambuf_iterator<char>(in), {}) == content ? 1 : 0;
        }
    return count;
}

const auto file_system_name = [](const auto& info) {
    return std::string(MountedFileSystem::name(info.param));
};

}  // namespace

class Insertions : public OnFileSystem {
protected:
    // A drive of its own for each unit.
    void use_drive(const std::string& unit)
    {
        source_ = root_ / ("drive-" + unit);
        fs::create_directories(source_);
    }
    // One insertion, which must go green with a record that proves it.
    CopyState insert_green()
    {
        CopyState state = run_copy();
        EXPECT_EQ(state.percent, 100) << state.error.toStdString();
        EXPECT_EQ(sha256sum_check(destination_, state.record_path), 0);
        return state;
    }
};

// Units that number their recordings from 0001 after each wipe: each
// recording stays in NoConvert, and each unit finds its own again.
TEST_P(Insertions, UnitsWithOnePathKeepEveryRecordingInEitherOrder)
{
    const std::map<std::string, std::string> units = {
        {"A", bytes_of(1000, 1)}, {"B", bytes_of(2000, 2)}, {"C", bytes_of(2000, 3)}};
    for (const std::vector<std::string>& order :
         {std::vector<std::string>{"A", "B", "C"}, std::vector<std::string>{"C", "B", "A"}}) {
        fs::remove_all(destination_);
        fs::create_directories(destination_);
        for (const std::string& unit : order) {
            use_drive(unit + order.front());
            put(source_, "DCIM/REC_0001.MP4", units.at(unit));
            insert_green();
        }
        for (const auto& [unit, content] : units)
            EXPECT_EQ(holders_of(destination_, content), 1) << "unit " << unit;
        EXPECT_EQ(files_below(destination_).size(), 3u);
        for (const std::string& unit : order) {   // plugged in again
            use_drive(unit + order.front());
            CopyState again = insert_green();
            EXPECT_EQ(again.files_copied, 0) << "unit " << unit;
            EXPECT_EQ(again.files_present, 1) << "unit " << unit;
        }
        EXPECT_EQ(files_below(destination_).size(), 3u);
    }
}

TEST_P(Insertions, TheSameDriveIsGreenEachTimeAndNothingIsCopiedAgain)
{
    put(source_, "DCIM/a.mp4", bytes_of(300000, 4));
    put(source_, "DCIM/b.jpg", bytes_of(5000, 5));
    put(source_, "note.txt", "note");
    insert_green();
    struct stat first {};
    ASSERT_EQ(::stat((destination_ / "DCIM" / "a.mp4").c_str(), &first), 0);
    for (int again = 0; again < 2; ++again) {
        CopyState state = insert_green();
        EXPECT_EQ(state.files_copied, 0);
        EXPECT_EQ(state.files_present, 3);
    }
    struct stat last {};
    ASSERT_EQ(::stat((destination_ / "DCIM" / "a.mp4").c_str(), &last), 0);
    EXPECT_EQ(last.st_ino, first.st_ino);
    EXPECT_EQ(files_below(destination_).size(), 3u);
}

// Two spellings of one name are two files where the destination tells
// letter case apart, and are stored beside each other where it does not.
TEST_P(Insertions, CaseVariantsAreGreenOnEveryInsertion)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"f1.txt", "lower"}, {"F1.txt", "UPPER"}, {"same.txt", "aaaa"}, {"SAME.txt", "bbbb"},
        {"Dir1/a", "in Dir1"}, {"dir1/a", "in dir1"}};
    for (const auto& [path, content] : files)
        put(source_, path, content);
    for (int insertion = 0; insertion < 2; ++insertion) {
        CopyState state = insert_green();
        EXPECT_EQ(state.files_copied, insertion == 0 ? 6 : 0);
    }
    for (const auto& [path, content] : files)
        EXPECT_EQ(holders_of(destination_, content), 1) << path;
    EXPECT_EQ(files_below(destination_).size(), files.size());
    if (!MountedFileSystem::is_case_insensitive(GetParam())) {
        for (const auto& [path, content] : files)
            EXPECT_EQ(read(destination_ / path), content) << path;
    }
}

// Two units whose drives hold one long name (almost all of it an
// extension, or of two-byte letters) with other bytes: the second is
// stored beside the first under a name that fits and keeps its stem, both
// go green, and each finds its copy again.
TEST_P(Insertions, ALongNameIsStoredBesideAnotherFileAndFoundAgain)
{
    std::string two_byte_letters;   // 250 bytes, 125 letters
    for (int i = 0; i < 125; ++i)
        two_byte_letters += "\xd0\xb6";
    const std::vector<std::string> names = {"ab." + std::string(250, 'e'), "ab." + std::string(252, 'e'),
                                            two_byte_letters + ".mp4"};
    for (std::size_t case_number = 0; case_number < names.size(); ++case_number) {
        fs::remove_all(destination_);
        fs::create_directories(destination_);
        const std::string& name = names[case_number];
        const std::map<std::string, std::string> units = {{"A", bytes_of(3000, 6)}, {"B", bytes_of(3000, 7)}};
        CopyState second;
        for (const auto& [unit, content] : units) {
            use_drive(unit + std::to_string(case_number));
            put(source_, "DCIM/" + name, content);
            second = insert_green();
            EXPECT_EQ(second.files_copied, 1) << "unit " << unit << ", " << name.size() << " bytes";
        }
        EXPECT_EQ(read(destination_ / "DCIM" / name), units.at("A"));
        const std::vector<std::string> stored = files_below(destination_ / "DCIM");
        ASSERT_EQ(stored.size(), 2u);
        for (const std::string& file : stored)
            EXPECT_EQ(file.front(), name.front()) << file;
        // The record lists the beside name with the drive path it holds.
        const std::string beside = stored[0] == name ? stored[1] : stored[0];
        EXPECT_EQ(read(destination_ / "DCIM" / beside), units.at("B"));
        bool listed = false;
        for (const std::string& line : lines_of(path_from_text(second.record_path)))
            listed = listed || line.find("\tDCIM/" + beside + "\tDCIM/" + name) != std::string::npos;
        EXPECT_TRUE(listed) << beside;
        for (const auto& [unit, content] : units)
            EXPECT_EQ(holders_of(destination_, content), 1) << "unit " << unit;
        for (const auto& [unit, content] : units) {   // plugged in again
            use_drive(unit + std::to_string(case_number));
            const CopyState again = insert_green();
            EXPECT_EQ(again.files_copied, 0) << "unit " << unit;
            EXPECT_EQ(again.files_present, 1) << "unit " << unit;
        }
        EXPECT_EQ(files_below(destination_).size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Insertions,
                         ::testing::Values(Kind::tmpfs, Kind::ext4, Kind::exfat), file_system_name);
