// Names any destination can hold, on real file systems: loop ext4 holds
// every drive name as it is; exFAT and NTFS-3G (FUSE, Windows' rules) get
// the safe spelling where they refuse one, the record lists the drive path
// beside it, the unit goes green, and the next insertion finds every file
// present.
#include "linux_test_files.h"
#include "mounted_destination.h"

#include "copy/stored_names.h"

#include <fstream>
#include <set>

namespace {

using Kind = MountedFileSystem::Kind;

struct DriveName {
    const char* what;
    std::string name;
};

const std::vector<DriveName>& drive_names()
{
    static const std::vector<DriveName> names = {
        {"plain", "plain.mp4"},
        {"an ISO time", "2024-05-01T12:30:00.mp4"},
        {"forbidden characters", "what?*<>|\".txt"},
        {"a backslash", "back\\slash.txt"},
        {"a control character", "tab\there.txt"},
        {"bytes that are not UTF-8", "bad\xff\xfe.bin"},
        {"a trailing dot", "trailing."},
        {"a long name of two-byte characters", [] {
             std::string name;
             for (int i = 0; i < 120; ++i)
                 name += "\xd0\xb6";
             return name + ".mp4";
         }()},
        {"a long extension", "x." + std::string(240, 'e')},
    };
    return names;
}

std::string content_of(std::size_t index)
{
    return "recording " + std::to_string(index);
}

class StoredNamesTest : public OnFileSystem {};

TEST_P(StoredNamesTest, EveryDriveNameIsStoredAndTheUnitGoesGreen)
{
    const std::vector<DriveName>& names = drive_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        put(source_, "DCIM/" + names[i].name, content_of(i));
    // A long name's beside names need room too: another file holds it.
    put(destination_, "DCIM/x." + std::string(240, 'e'), "another unit's");

    std::string out;
    const CopyState first = run_copy_capturing(out);
    ASSERT_EQ(first.percent, 100) << first.error.toStdString() << out;
    EXPECT_EQ(first.files_copied, static_cast<int>(names.size()));
    EXPECT_EQ(first.files_unreadable, 0);

    // Each drive file is in NoConvert under its own name or its safe
    // spelling (or beside another file), with its bytes.
    std::set<std::string> contents;
    for (const std::string& stored : files_below(destination_ / "DCIM"))
        contents.insert(read(destination_ / "DCIM" / stored));
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(contents.count(content_of(i))) << names[i].what;
    const fs::path record = path_from_text(first.record_path);
    if (GetParam() == Kind::ext4) {
        for (const DriveName& name : names)
            EXPECT_TRUE(fs::exists(destination_ / "DCIM" / name.name)) << name.what << " not stored as it is";
    } else {
        EXPECT_TRUE(fs::exists(destination_ / "DCIM" / "2024-05-01T12%3A30%3A00.mp4"));
        // The record lists the drive path beside the stored one.
        bool listed = false;
        for (const std::string& line : lines_of(record))
            listed = listed
                || line.find("\tDCIM/2024-05-01T12%3A30%3A00.mp4\tDCIM/2024-05-01T12:30:00.mp4") != std::string::npos;
        EXPECT_TRUE(listed);
    }
    EXPECT_EQ(sha256sum_check(destination_, first.record_path), 0);

    const CopyState again = run_copy();
    ASSERT_EQ(again.percent, 100) << again.error.toStdString();
    EXPECT_EQ(again.files_copied, 0) << "a second copy was made";
    EXPECT_EQ(again.files_present, static_cast<int>(names.size()));
}

// A name the destination refuses in every spelling (a device name under
// Windows' rules): named in the record and on standard output, the rest
// copied, no green.
class UnstorableNameTest : public OnFileSystem {};

TEST_P(UnstorableNameTest, ANameThatCannotBeStoredAtAllIsNamedAndTheRestIsCopied)
{
    put(source_, "CON", "a device's name");
    put(source_, "after.mp4", "after");
    std::string out;
    const CopyState state = run_copy_capturing(out);
    EXPECT_NE(state.percent, 100);
    EXPECT_EQ(state.files_unreadable, 1);
    EXPECT_EQ(state.names_refused, QStringList{"CON"}) << "not named for the screen";
    EXPECT_NE(out.find("CON"), std::string::npos) << out;
    EXPECT_EQ(read(destination_ / "after.mp4"), "after");
    bool named = false;
    for (const std::string& line : lines_of(path_from_text(state.record_path)))
        named = named || (line.rfind("unreadable\t", 0) == 0 && line.find("\tCON\t") != std::string::npos);
    EXPECT_TRUE(named);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, StoredNamesTest, ::testing::Values(Kind::ext4, Kind::exfat, Kind::ntfs),
                         [](const auto& info) { return std::string(MountedFileSystem::name(info.param)); });
// Only NTFS with Windows' rules refuses a device's name in every spelling.
INSTANTIATE_TEST_SUITE_P(FileSystems, UnstorableNameTest, ::testing::Values(Kind::ntfs),
                         [](const auto& info) { return std::string(MountedFileSystem::name(info.param)); });

}  // namespace
