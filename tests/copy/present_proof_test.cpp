// When an earlier insertion's record may stand for a file found in
// NoConvert without a byte read: only while the drive file and its copy are
// provably the ones it lists.
#include "copy/copy_policy.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using copy_policy::FileIdentity;
using copy_policy::Recorded;

FileIdentity a_drive_file()
{
    FileIdentity drive;
    drive.size = 4096;
    drive.modified_ns = 1'700'000'000'000'000'000;
    drive.inode = 12;
    drive.generation = 3'405'691'582u;
    drive.born_ns = 1'700'000'000'100'000'000;
    drive.changed_ns = 1'700'000'000'200'000'000;
    return drive;
}

FileIdentity its_copy()
{
    FileIdentity stored;
    stored.size = 4096;
    stored.modified_ns = 1'700'000'000'000'000'000;
    stored.device = 2049;
    stored.inode = 777;
    stored.changed_ns = 1'700'000'100'000'000'000;
    return stored;
}

struct Change {
    const char* what;
    std::function<void(FileIdentity& drive, FileIdentity& stored)> apply;
    bool vouches;
};

// Each way the drive file or its copy can differ from what was recorded,
// and each fact the system did not tell, leaves the bytes to decide.
TEST(RecordVouches, OnlyWhileEveryFactOfBothIsTheRecordedOne)
{
    const Recorded recorded{std::string(64, 'a'), a_drive_file(), its_copy()};
    const Change changes[] = {
        {"the unchanged file and copy (a re-plug before the wipe)", [](FileIdentity&, FileIdentity&) {}, true},
        {"a clone's file: another generation", [](FileIdentity& d, FileIdentity&) { d.generation = 1; }, false},
        {"a reformatted drive: another inode", [](FileIdentity& d, FileIdentity&) { d.inode = 13; }, false},
        {"a file written anew: another birth", [](FileIdentity& d, FileIdentity&) { *d.born_ns += 1; }, false},
        {"a file rewritten in place, its time set back: another change time",
         [](FileIdentity& d, FileIdentity&) { *d.changed_ns += 1; }, false},
        {"the drive file of another size", [](FileIdentity& d, FileIdentity&) { d.size += 1; }, false},
        {"the drive file of another time", [](FileIdentity& d, FileIdentity&) { d.modified_ns += 1; }, false},
        {"no generation told (another system's ext driver)",
         [](FileIdentity& d, FileIdentity&) { d.generation.reset(); }, false},
        {"no birth time told", [](FileIdentity& d, FileIdentity&) { d.born_ns.reset(); }, false},
        {"no inode told", [](FileIdentity& d, FileIdentity&) { d.inode.reset(); }, false},
        {"no change time told", [](FileIdentity& d, FileIdentity&) { d.changed_ns.reset(); }, false},
        {"the copy changed in place, time kept", [](FileIdentity&, FileIdentity& s) { *s.changed_ns += 1; }, false},
        {"the copy replaced by another file", [](FileIdentity&, FileIdentity& s) { s.inode = 778; }, false},
        {"the copy on another disk", [](FileIdentity&, FileIdentity& s) { s.device = 2050; }, false},
        {"the copy cut short", [](FileIdentity&, FileIdentity& s) { s.size -= 1; }, false},
        {"the copy's time changed", [](FileIdentity&, FileIdentity& s) { s.modified_ns -= 1; }, false},
        {"the copy's identity not told", [](FileIdentity&, FileIdentity& s) { s = {s.size, s.modified_ns}; }, false},
    };
    for (const Change& change : changes) {
        FileIdentity drive = a_drive_file();
        FileIdentity stored = its_copy();
        change.apply(drive, stored);
        EXPECT_EQ(copy_policy::record_vouches(recorded, drive, stored), change.vouches) << change.what;
    }
}

// What was not told when the row was written proves nothing later either,
// even where the system tells it now.
TEST(RecordVouches, AFactUnknownWhenRecordedIsNeverTakenAsEqual)
{
    const FileIdentity drive = a_drive_file();
    const FileIdentity stored = its_copy();
    Recorded without_generation{std::string(64, 'a'), drive, stored};
    without_generation.drive.generation.reset();
    EXPECT_FALSE(copy_policy::record_vouches(without_generation, drive, stored));
    Recorded of_an_earlier_version{std::string(64, 'a'), {drive.size, drive.modified_ns},
                                   {stored.size, stored.modified_ns}};
    EXPECT_FALSE(copy_policy::record_vouches(of_an_earlier_version, drive, stored));
}

}  // namespace
