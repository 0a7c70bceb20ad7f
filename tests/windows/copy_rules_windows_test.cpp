// The copy rules on Windows (under Wine in CI, which ignores letter case
// like NTFS): nothing in NoConvert is replaced, a present file is provably
// the same, names past 260 characters, crash leftovers, unreadable files.
#include "windows_copy_fixture.h"

#include "copy/destination.h"
#include "platform/windows/win32_handle.h"

#include <aclapi.h>

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace {

FILETIME an_hour_ago()
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
    ticks.QuadPart -= 36'000'000'000ULL;
    return FILETIME{ticks.LowPart, ticks.HighPart};
}

bool same_time(const FILETIME& a, const FILETIME& b)
{
    return ::CompareFileTime(&a, &b) == 0;
}

// --- what stands at the name decides -------------------------------------------

enum class Target { none, same_bytes, other_bytes_same_size, other_size, folder };

struct AtTheName {
    const char* name;
    Target at_name;
    Target at_second;        // at "f (2).txt"
    bool copied;             // false: found present
    const wchar_t* stored;   // where the drive's file stands afterwards
};

void PrintTo(const AtTheName& s, std::ostream* out)
{
    *out << s.name;
}

class WindowsStandingTest : public WindowsCopierTest,
                            public ::testing::WithParamInterface<AtTheName> {
protected:
    void place(Target target, const fs::path& path)
    {
        switch (target) {
        case Target::none: break;
        case Target::same_bytes: write_file(path, drive_bytes); break;
        case Target::other_bytes_same_size: write_file(path, pattern(drive_bytes.size(), 'q')); break;
        case Target::other_size: write_file(path, pattern(7, 'r')); break;
        case Target::folder: make_folder(path); break;
        }
    }
    QByteArray target_bytes(Target target)
    {
        switch (target) {
        case Target::same_bytes: return drive_bytes;
        case Target::other_bytes_same_size: return pattern(drive_bytes.size(), 'q');
        case Target::other_size: return pattern(7, 'r');
        default: return "<unreadable>";
        }
    }
    const QByteArray drive_bytes = pattern(3000);
};

// Whatever stands in NoConvert stays as it is; the drive's file is found
// there (same bytes, whatever the time) or goes beside.
TEST_P(WindowsStandingTest, KeepsWhatStandsAndStoresTheDrivesFileAtTheFirstFitName)
{
    const AtTheName& c = GetParam();
    source(L"f.txt", drive_bytes);
    place(c.at_name, destination_ / L"f.txt");
    place(c.at_second, destination_ / L"f (2).txt");
    std::vector<CopiedFile> placed;
    CopierSettings settings = small_steps();
    settings.file_placed = [&](const CopiedFile& file) { placed.push_back(file); };
    {
        FileCopier copier(destination_, settings);
        EXPECT_EQ(copy(copier, L"f.txt"), c.copied);
        copier.finish();
    }
    EXPECT_EQ(read_file(destination_ / c.stored), drive_bytes);
    if (c.at_name != Target::folder && c.at_name != Target::none) {
        EXPECT_EQ(read_file(destination_ / L"f.txt"), target_bytes(c.at_name));
    }
    if (c.at_second != Target::folder && c.at_second != Target::none) {
        EXPECT_EQ(read_file(destination_ / L"f (2).txt"), target_bytes(c.at_second));
    }
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].stored, fs::path(c.stored).u8string());
    EXPECT_EQ(placed[0].route, "f.txt");
    EXPECT_EQ(placed[0].outcome == CopiedFile::Outcome::present, !c.copied);
    EXPECT_EQ(placed[0].sha256.size(), 64u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WindowsStandingTest,
    ::testing::Values(
        AtTheName{"nothing_there", Target::none, Target::none, true, L"f.txt"},
        AtTheName{"same_bytes_other_time", Target::same_bytes, Target::none, false, L"f.txt"},
        AtTheName{"other_bytes_same_size", Target::other_bytes_same_size, Target::none, true, L"f (2).txt"},
        AtTheName{"other_size", Target::other_size, Target::none, true, L"f (2).txt"},
        AtTheName{"a_folder", Target::folder, Target::none, true, L"f (2).txt"},
        AtTheName{"other_files_at_both", Target::other_size, Target::other_bytes_same_size, true, L"f (3).txt"},
        AtTheName{"same_file_beside", Target::other_size, Target::same_bytes, false, L"f (2).txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of the same size and time counts as present only by its bytes,
// record or not: Windows' ext drivers tell no inode generation, so no
// record can show that the drive file is the one it lists (another unit
// cloned from one image has the same name, size and time).
struct ByRecord {
    const char* name;
    bool recorded;
    bool same_bytes;
    bool copied;
};

void PrintTo(const ByRecord& c, std::ostream* out)
{
    *out << c.name;
}

class WindowsRecordTest : public WindowsCopierTest, public ::testing::WithParamInterface<ByRecord> {};

TEST_P(WindowsRecordTest, SameSizeAndTimeIsPresentByTheRecordElseByTheBytes)
{
    const ByRecord& c = GetParam();
    const fs::path drive_file = source(L"REC.MP4", pattern(2000));
    write_file(destination_ / L"REC.MP4", c.same_bytes ? pattern(2000) : pattern(2000, 'k'));
    set_modified_time(drive_file, an_hour_ago());
    set_modified_time(destination_ / L"REC.MP4", modified_time(drive_file));
    const std::string recorded(64, 'e');
    std::vector<CopiedFile> placed;
    std::vector<std::string> asked;
    CopierSettings settings;
    settings.file_placed = [&](const CopiedFile& file) { placed.push_back(file); };
    settings.recorded = [&](const std::string& stored, const std::string& route, std::uint64_t size,
                            std::int64_t modified_ns) -> std::vector<copy_policy::Recorded> {
        asked.push_back(stored);
        EXPECT_EQ(route, "REC.MP4") << "the record is asked for this drive file";
        if (!c.recorded || size != 2000 || modified_ns != win32_time_ns(modified_time(drive_file)))
            return {};
        // All that Windows tells of both, as a record made here holds it.
        return {copy_policy::Recorded{recorded, {size, modified_ns}, {size, modified_ns}}};
    };
    {
        FileCopier copier(destination_, settings);
        EXPECT_EQ(copy(copier, L"REC.MP4"), c.copied);
        copier.finish();
    }
    EXPECT_EQ(asked, std::vector<std::string>{"REC.MP4"});
    ASSERT_EQ(placed.size(), 1u);
    if (c.copied) {
        EXPECT_EQ(placed[0].stored, "REC (2).MP4");
    } else {
        EXPECT_EQ(placed[0].stored, "REC.MP4");
        EXPECT_EQ(placed[0].outcome, CopiedFile::Outcome::present);
        EXPECT_NE(placed[0].sha256, recorded) << "the record vouched without the bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, WindowsRecordTest,
                         ::testing::Values(ByRecord{"recorded_same_bytes", true, true, false},
                                           ByRecord{"recorded_other_bytes", true, false, true},
                                           ByRecord{"unrecorded_same_bytes", false, true, false},
                                           ByRecord{"unrecorded_other_bytes", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Copies keep the drive file's modification time.
TEST_F(WindowsCopierTest, CopyKeepsTheDrivesModificationTime)
{
    const fs::path drive_file = source(L"f.txt", pattern(10));
    set_modified_time(drive_file, an_hour_ago());
    CopierSettings settings;
    std::int64_t reported = 0;
    settings.file_placed = [&](const CopiedFile& file) { reported = file.modified_ns; };
    copy_and_finish(L"f.txt", settings);
    EXPECT_TRUE(same_time(modified_time(destination_ / L"f.txt"), modified_time(drive_file)));
    EXPECT_EQ(reported, win32_time_ns(modified_time(drive_file)));
}

// --- across insertions -----------------------------------------------------------

// Units that number their files from 0001 again: one path, three contents,
// in either order; every recording stays, and each unit finds its own again.
class WindowsThreeUnitsTest : public WindowsCopierTest,
                              public ::testing::WithParamInterface<std::vector<int>> {};

TEST_P(WindowsThreeUnitsTest, EveryUnitsFileStaysAndIsFoundAgain)
{
    const QByteArray contents[] = {pattern(1000, 'a'), pattern(2000, 'b'), pattern(2000, 'c')};
    std::vector<fs::path> units;
    for (int unit = 0; unit < 3; ++unit) {
        units.push_back(work_path_ / (L"unit" + std::to_wstring(unit)));
        make_folder(units.back());
        write_file(units.back() / L"REC_0001.MP4", contents[unit]);
    }
    std::map<int, std::string> stored;
    for (int round = 0; round < 2; ++round)
        for (int unit : GetParam()) {
            CopierSettings settings;
            settings.file_placed = [&](const CopiedFile& file) {
                if (round == 0)
                    stored[unit] = file.stored;
                else
                    EXPECT_EQ(file.stored, stored[unit]) << "unit " << unit;
            };
            FileCopier copier(destination_, settings);
            EXPECT_EQ(copy(copier, L"REC_0001.MP4", units[unit]), round == 0) << "unit " << unit;
            copier.finish();
        }
    EXPECT_EQ(names_in(destination_),
              (std::set<std::wstring>{L"REC_0001.MP4", L"REC_0001 (2).MP4", L"REC_0001 (3).MP4"}));
    for (int unit = 0; unit < 3; ++unit)
        EXPECT_EQ(read_file(destination_ / fs::u8path(stored[unit])), contents[unit]) << unit;
}

INSTANTIATE_TEST_SUITE_P(Orders, WindowsThreeUnitsTest,
                         ::testing::Values(std::vector<int>{0, 1, 2}, std::vector<int>{2, 1, 0},
                                           std::vector<int>{1, 2, 0}),
                         [](const auto& info) {
                             std::string name = "order";
                             for (int unit : info.param)
                                 name += std::to_string(unit);
                             return name;
                         });

// The same drive again and again: nothing copied twice, the copy untouched.
TEST_F(WindowsCopierTest, SameDriveThreeTimesCopiesOnce)
{
    source(L"a.txt", pattern(100));
    source(L"b.txt", pattern(100, 'x'));
    FolderIdentity first{};
    for (int insertion = 0; insertion < 3; ++insertion) {
        FileCopier copier(destination_);
        EXPECT_EQ(copy(copier, L"a.txt"), insertion == 0);
        EXPECT_EQ(copy(copier, L"b.txt"), insertion == 0);
        copier.finish();
        if (insertion == 0)
            first = identity_of(destination_ / L"a.txt");
        EXPECT_EQ(identity_of(destination_ / L"a.txt"), first);
    }
    EXPECT_EQ(names_in(destination_), (std::set<std::wstring>{L"a.txt", L"b.txt"}));
}

// --- letter case -------------------------------------------------------------------

// Two spellings of one name are one name here: the second file goes beside
// the first, whether the first was named before (check time) or waits in
// the same batch (naming time); a second insertion finds both.
struct CaseVariants {
    const char* name;
    std::size_t second_size;
    std::size_t batch_files;
};

void PrintTo(const CaseVariants& c, std::ostream* out)
{
    *out << c.name;
}

class WindowsCaseTest : public WindowsCopierTest, public ::testing::WithParamInterface<CaseVariants> {};

TEST_P(WindowsCaseTest, SpellingsAreStoredBesideEachOtherAndFoundAgain)
{
    const fs::path other = work_path_ / "other";
    make_folder(other);
    source(L"F1.txt", pattern(10));
    write_file(other / L"f1.txt", pattern(GetParam().second_size, 'k'));
    for (int insertion = 0; insertion < 2; ++insertion) {
        SCOPED_TRACE("insertion " + std::to_string(insertion));
        CopierSettings settings;
        settings.batch_files = GetParam().batch_files;
        FileCopier copier(destination_, settings);
        EXPECT_EQ(copy(copier, L"F1.txt"), insertion == 0);
        EXPECT_EQ(copy(copier, L"f1.txt", other), insertion == 0);
        copier.finish();
    }
    const std::set<std::wstring> names = names_in(destination_);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read_file(destination_ / L"F1.txt"), pattern(10));
    EXPECT_EQ(read_file(destination_ / L"f1 (2).txt"), pattern(GetParam().second_size, 'k'));
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsCaseTest,
                         ::testing::Values(CaseVariants{"same_size_one_batch", 10, 512},
                                           CaseVariants{"other_size_one_batch", 20, 512},
                                           CaseVariants{"same_size_named_first", 10, 1},
                                           CaseVariants{"other_size_named_first", 20, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Folders of two spellings are one folder; their files follow the rules
// for files. A file holding a folder's name gets the folder beside it.
TEST_F(WindowsCopierTest, FolderSpellingsShareOneFolderAndAFileKeepsItsName)
{
    source(L"x", pattern(5));
    const fs::path other = work_path_ / "other";
    make_folder(other);
    write_file(other / L"x", pattern(6, 'k'));
    write_file(destination_ / L"clip", pattern(3));
    FileCopier copier(destination_);
    for (const auto& [folder, from] : {std::pair{L"DATA", source_}, std::pair{L"data", other}}) {
        copier.enter_folder(folder);
        copy(copier, L"x", from);
        copier.leave_folder();
    }
    const FolderIdentity entered = copier.enter_folder(L"clip");
    EXPECT_EQ(entered, identity_of(destination_ / L"clip (2)"));
    copier.leave_folder();
    copier.finish();
    EXPECT_EQ(names_in(destination_), (std::set<std::wstring>{L"DATA", L"clip", L"clip (2)"}));
    EXPECT_EQ(read_file(destination_ / L"DATA" / L"x"), pattern(5));
    EXPECT_EQ(read_file(destination_ / L"DATA" / L"x (2)"), pattern(6, 'k'));
    EXPECT_EQ(read_file(destination_ / L"clip"), pattern(3));
}

// --- long paths -----------------------------------------------------------------------

// Folders on both sides nested past 260 characters.
TEST_F(WindowsCopierTest, PathsPast260CharactersWork)
{
    const std::wstring level(60, L'd');
    fs::path drive_folder = source_;
    for (int depth = 0; depth < 5; ++depth) {
        drive_folder /= level + std::to_wstring(depth);
        make_folder(drive_folder);
    }
    write_file(drive_folder / L"deep.bin", pattern(5000));
    ASSERT_GT(drive_folder.native().size(), 300u);

    FileCopier copier(destination_);
    std::optional<SourceFolder> folder = SourceFolder::open_root(source_);
    fs::path expected = destination_;
    std::string route;
    for (int depth = 0; depth < 5; ++depth) {
        const std::wstring name = level + std::to_wstring(depth);
        const SourceEntry entry = folder->open(name);
        ASSERT_EQ(entry.kind(), SourceKind::folder) << depth;
        folder = entry.open_folder();
        copier.enter_folder(name);
        expected /= name;
        route += fs::path(name).u8string() + "/";
    }
    EXPECT_EQ(folder->size_of(L"deep.bin"), std::optional<std::uint64_t>(5000));
    EXPECT_TRUE(copier.copy(folder->open(L"deep.bin"), L"deep.bin", route + "deep.bin", {}));
    for (int depth = 0; depth < 5; ++depth)
        copier.leave_folder();
    copier.finish();
    EXPECT_EQ(read_file(expected / L"deep.bin"), pattern(5000));
}

// Wine takes paths past 260 characters without the prefix as well, so the
// form every name is made with is tested here itself.
struct LongForm {
    const wchar_t* given;
    const wchar_t* long_form;
};

void PrintTo(const LongForm& c, std::ostream* out)
{
    *out << fs::path(c.given).u8string();
}

class WindowsLongFormTest : public ::testing::TestWithParam<LongForm> {};

TEST_P(WindowsLongFormTest, HasThePrefixAndOnlyBackslashes)
{
    EXPECT_EQ(win32_long_path(GetParam().given).native(), GetParam().long_form);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsLongFormTest,
    ::testing::Values(LongForm{L"C:/a/b.txt", L"\\\\?\\C:\\a\\b.txt"},
                      LongForm{L"C:\\a\\..\\b", L"\\\\?\\C:\\b"},
                      LongForm{L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
                      LongForm{L"\\\\?\\C:\\a. ", L"\\\\?\\C:\\a. "}));

// --- crash leftovers ----------------------------------------------------------------

// A temporary is listed before it exists: a copier that died with it in
// hand left a list naming it, and the next copier removes exactly that.
TEST_F(WindowsCopierTest, LeftoverTemporaryIsRemovedByTheNextCopier)
{
    source(L"a.bin", pattern(4000));
    CopierSettings settings;
    settings.temporaries_list = work_path_ / L"lists" / L"temporaries";
    std::set<std::wstring> in_flight;
    QByteArray list_at_flush;
    settings.before_flush = [&](std::size_t named) {
        if (named > 0)
            return;   // the names of the batch, flushed by finish()
        in_flight = names_in(destination_);
        list_at_flush = read_file(settings.temporaries_list);
    };
    {
        FileCopier copier(destination_, settings);
        copy(copier, L"a.bin");
        copier.finish();
    }
    ASSERT_EQ(in_flight.size(), 1u);
    const std::wstring temporary = *in_flight.begin();
    EXPECT_TRUE(list_at_flush.contains(fs::path(temporary).u8string().c_str())) << list_at_flush.constData();

    // As a crash leaves it: the temporary and the list naming it, beside a
    // drive file that only looks like one (reached through ".."), a listed
    // name that is a folder and one that is no temporary's.
    write_file(destination_ / temporary, pattern(10));
    write_file(destination_ / L".velm-00000000000000ab.part", pattern(11));
    make_folder(destination_ / L".velm-00000000000000cd.part");
    write_file(settings.temporaries_list,
               list_at_flush + ".velm-00000000000000cd.part\nsub/../.velm-00000000000000ab.part\na.bin\n");
    settings.before_flush = nullptr;
    FileCopier next(destination_, settings);
    EXPECT_FALSE(stands(destination_ / temporary));
    EXPECT_EQ(read_file(destination_ / L".velm-00000000000000ab.part"), pattern(11));
    EXPECT_TRUE(stands(destination_ / L".velm-00000000000000cd.part"));
    EXPECT_EQ(read_file(destination_ / L"a.bin"), pattern(4000));
    next.finish();
    EXPECT_EQ(read_file(settings.temporaries_list), QByteArray());
}

// --- unreadable drive files ---------------------------------------------------------

// No access for anyone: Wine turns a denial for everyone into the file's
// Unix permissions, so the tests, run as an unprivileged user, see it.
bool deny_everyone(const fs::path& path)
{
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone))
        return false;
    alignas(ACL) unsigned char storage[256] = {};
    auto* acl = reinterpret_cast<ACL*>(storage);
    bool done = ::InitializeAcl(acl, sizeof storage, ACL_REVISION)
        && ::AddAccessDeniedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, everyone);
    std::wstring name = path.native();
    done = done
        && ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                   nullptr, nullptr, acl, nullptr)
            == ERROR_SUCCESS;
    ::FreeSid(everyone);
    return done;
}

enum class Unreadable { denied, held_by_another };

void PrintTo(Unreadable way, std::ostream* out)
{
    *out << (way == Unreadable::denied ? "denied" : "held_by_another");
}

class WindowsUnreadableTest : public WindowsCopierTest,
                              public ::testing::WithParamInterface<Unreadable> {};

// The file is a SourceError naming it, nothing of it is left, and the
// files after it are copied.
TEST_P(WindowsUnreadableTest, IsASourceErrorAndTheNextFileIsCopied)
{
    const fs::path bad = source(L"bad.mp4", pattern(300));
    source(L"next.mp4", pattern(400));
    Win32Handle holder;
    if (GetParam() == Unreadable::denied) {
        if (!deny_everyone(bad))
            GTEST_SKIP() << "no access list can be set here";
    } else {
        holder = Win32Handle(::CreateFileW(bad.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.is_valid());
    }
    const Win32Handle probe(::CreateFileW(bad.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe.is_valid())
        GTEST_SKIP() << "the file is readable all the same (the tests run as an administrator or root)";

    FileCopier copier(destination_);
    SourceFolder folder = SourceFolder::open_root(source_);
    const SourceEntry entry = folder.open(L"bad.mp4");
    EXPECT_EQ(entry.kind(), SourceKind::file);
    try {
        copier.copy(entry, L"bad.mp4", "DCIM/bad.mp4", {});
        FAIL() << "copied an unreadable file";
    } catch (const SourceError& error) {
        EXPECT_NE(std::string(error.what()).find("DCIM/bad.mp4"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(copy(copier, L"next.mp4"));
    copier.finish();
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>{L"next.mp4"});
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowsUnreadableTest,
                         ::testing::Values(Unreadable::denied, Unreadable::held_by_another),
                         [](const auto& info) {
                             return info.param == Unreadable::denied ? std::string("denied")
                                                                     : std::string("held_by_another");
                         });

}  // namespace

// --- the last ways to a wrong state ----------------------------------------------

namespace {

FILETIME file_time_of(std::uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// 100-nanosecond ticks from 1601 to 2400-01-01.
constexpr std::uint64_t YEAR_2400_TICKS = 116444736000000000ULL + 13569465600ULL * 10'000'000ULL;

}  // namespace

// FILETIME counts from 1601 to 30828; 64 bits of nanoseconds since 1970
// only from 1677 to 2262. A time beyond is held to the edge, never wraps.
TEST(WindowsTimes, TimesBeyondWhatNanosecondsCountAreClamped)
{
    EXPECT_EQ(win32_time_ns(file_time_of(YEAR_2400_TICKS)), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(win32_time_ns(file_time_of(0)), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(win32_time_ns(file_time_of(0x7fffffffffffffffULL)), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(win32_time_ns(file_time_of(116444736000000000ULL + 15)), 1500);
    EXPECT_EQ(win32_time_ns(file_time_of(116444736000000000ULL - 15)), -1500);
}

// A drive file from 2400 is copied, keeps its time, and is reported with
// the time held to the last nanosecond 64 bits count.
TEST_F(WindowsCopierTest, AFileFrom2400IsCopiedWithItsTimeClampedInTheReport)
{
    const fs::path drive_file = source(L"late.txt", pattern(10));
    set_modified_time(drive_file, file_time_of(YEAR_2400_TICKS));
    CopierSettings settings;
    std::int64_t reported = 0;
    settings.file_placed = [&](const CopiedFile& file) { reported = file.modified_ns; };
    copy_and_finish(L"late.txt", settings);
    EXPECT_EQ(read_file(destination_ / L"late.txt"), pattern(10));
    EXPECT_EQ(reported, std::numeric_limits<std::int64_t>::max());
}

// A same-sized file in NoConvert that cannot be read (held open by another
// program without sharing) is not proven the drive's: the drive's file goes
// beside it, and it stays as it was.
TEST_F(WindowsCopierTest, AnUnreadableTargetGetsTheDrivesFileBesideIt)
{
    source(L"f.txt", pattern(30));
    write_file(destination_ / L"f.txt", pattern(30, 'x'));
    {
        const Win32Handle held(::CreateFileW(win32_long_path(destination_ / L"f.txt").c_str(),
                                             GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.is_valid());
        copy_and_finish(L"f.txt");
    }
    EXPECT_EQ(read_file(destination_ / L"f.txt"), pattern(30, 'x'));
    EXPECT_EQ(read_file(destination_ / L"f (2).txt"), pattern(30));
}

// Windows measures a name in UTF-16 code units: a drive file whose beside
// name would not fit them goes beside under a name cut to fit.
TEST_F(WindowsCopierTest, ALongNameGoesBesideUnderANameCutToWindowsUnits)
{
    EXPECT_EQ(open_destination(destination_, CopierSettings{})->name_limit().unit,
              copy_policy::NameLimit::Unit::utf16_unit);
    const std::wstring name = L"ab." + std::wstring(252, L'e');
    write_file(destination_ / name, pattern(100, 'q'));
    source(name, pattern(3000));
    copy_and_finish(name);
    const std::string beside =
        copy_policy::beside_name(fs::path(name).u8string(), 2, copy_policy::UTF16_NAMES);
    EXPECT_EQ(read_file(destination_ / fs::u8path(beside)), pattern(3000));
    EXPECT_EQ(read_file(destination_ / name), pattern(100, 'q'));
}
