// The Windows copier on real files (under Wine in CI): the commit protocol,
// read-only sources, failing targets and the error each failure reports.
#include "platform/file_copier.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <windows.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

QByteArray pattern(std::size_t size, char seed = 'a')
{
    QByteArray data(static_cast<int>(size), '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[static_cast<int>(i)] = static_cast<char>(seed + i * 7 % 23);
    return data;
}

void write_file(const fs::path& path, const QByteArray& data)
{
    QFile file(text_from_path(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path;
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray read_file(const fs::path& path)
{
    QFile file(text_from_path(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

std::set<std::wstring> names_in(const fs::path& folder)
{
    std::set<std::wstring> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().wstring());
    return names;
}

bool is_read_only(const fs::path& path)
{
    return (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
}

void make_read_only(const fs::path& path)
{
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

// Several chunks per file and several files per batch.
CopierSettings small_steps()
{
    CopierSettings settings;
    settings.batch_files = 4;
    settings.batch_bytes = 1 << 20;
    settings.chunk_bytes = 4096;
    return settings;
}

class WindowsCopierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work_.isValid());
        source_ = path_from_text(work_.path()) / "source";
        destination_ = path_from_text(work_.path()) / "NoConvert";
        fs::create_directories(source_);
        fs::create_directories(destination_);
    }

    void TearDown() override
    {
        // QTemporaryDir cannot remove read-only files.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work_.path().toStdWString()))
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    fs::path source(const std::wstring& name, const QByteArray& data)
    {
        write_file(source_ / name, data);
        return source_ / name;
    }

    // Copies the source entry `name` into the destination's top folder.
    bool copy(FileCopier& copier, const std::wstring& name, const fs::path& from_folder = {})
    {
        const SourceFolder folder = SourceFolder::open_root(from_folder.empty() ? source_ : from_folder);
        const SourceEntry entry = folder.open(name);
        EXPECT_EQ(entry.kind(), SourceKind::file);
        return copier.copy(entry, name, text_from_path(name).toStdString(), {});
    }

    void copy_and_finish(const std::wstring& name)
    {
        FileCopier copier(destination_);
        copy(copier, name);
        copier.finish();
    }

    QTemporaryDir work_;
    fs::path source_;
    fs::path destination_;
};

// --- sizes ------------------------------------------------------------------------

class WindowsCopySizeTest : public WindowsCopierTest,
                            public ::testing::WithParamInterface<std::size_t> {};

TEST_P(WindowsCopySizeTest, CopiesTheBytesAndLeavesNothingElse)
{
    const QByteArray data = pattern(GetParam());
    source(L"f.bin", data);
    FileCopier copier(destination_, small_steps());
    EXPECT_TRUE(copy(copier, L"f.bin"));
    copier.finish();
    EXPECT_EQ(read_file(destination_ / L"f.bin"), data);
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>{L"f.bin"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowsCopySizeTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                           std::size_t{(1 << 20) + 7}),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

// --- read-only files --------------------------------------------------------------

// The copy carries contents only: a read-only source gives a writable copy,
// and nothing it leaves behind blocks the files after it.
TEST_F(WindowsCopierTest, ReadOnlySourceGivesAWritableCopyAndBlocksNothing)
{
    make_read_only(source(L"locked.txt", pattern(100)));
    source(L"after.txt", pattern(50, 'x'));
    {
        FileCopier copier(destination_);
        EXPECT_TRUE(copy(copier, L"locked.txt"));
        EXPECT_TRUE(copy(copier, L"after.txt"));
        copier.finish();
    }
    EXPECT_EQ(read_file(destination_ / L"locked.txt"), pattern(100));
    EXPECT_EQ(read_file(destination_ / L"after.txt"), pattern(50, 'x'));
    EXPECT_FALSE(is_read_only(destination_ / L"locked.txt"));
    EXPECT_EQ(names_in(destination_), (std::set<std::wstring>{L"locked.txt", L"after.txt"}));

    // The next copy of the same drive replaces it again.
    ::SetFileAttributesW((source_ / L"locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    make_read_only(source(L"locked.txt", pattern(120)));
    copy_and_finish(L"locked.txt");
    EXPECT_EQ(read_file(destination_ / L"locked.txt"), pattern(120));
}

TEST_F(WindowsCopierTest, ReadOnlyTargetOfAnotherSizeIsReplaced)
{
    source(L"f.txt", pattern(30));
    write_file(destination_ / L"f.txt", pattern(10));
    make_read_only(destination_ / L"f.txt");
    copy_and_finish(L"f.txt");
    EXPECT_EQ(read_file(destination_ / L"f.txt"), pattern(30));
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>{L"f.txt"});
}

TEST_F(WindowsCopierTest, TargetOfTheSameSizeIsLeft)
{
    source(L"f.txt", pattern(10));
    write_file(destination_ / L"f.txt", pattern(10, 'q'));
    FileCopier copier(destination_);
    EXPECT_FALSE(copy(copier, L"f.txt"));
    copier.finish();
    EXPECT_EQ(read_file(destination_ / L"f.txt"), pattern(10, 'q'));
}

// --- failures and the error they report -----------------------------------------

// A file gone between the listing and its opening is skipped, as on Linux.
TEST_F(WindowsCopierTest, MissingSourceIsSkipped)
{
    const SourceFolder folder = SourceFolder::open_root(source_);
    EXPECT_EQ(folder.open(L"gone.txt").kind(), SourceKind::skipped);
}

TEST_F(WindowsCopierTest, MissingDriveReportsPathNotFound)
{
    try {
        SourceFolder::open_root(source_ / L"gone");
        FAIL() << "opened a missing drive";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ERROR_FILE_NOT_FOUND) << error.what();
    }
}

TEST_F(WindowsCopierTest, MissingTargetFolderFailsAndCreatesNothing)
{
    source(L"f.txt", pattern(10));
    fs::remove(destination_);
    FileCopier copier(destination_);
    try {
        copy(copier, L"f.txt");
        copier.finish();
        FAIL() << "copied into a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ERROR_PATH_NOT_FOUND) << error.what();
    }
    EXPECT_FALSE(fs::exists(destination_));
}

// The error reported is the one of the call that failed, not of the clean-up
// after it: the same move, tried directly, fails with the same code.
TEST_F(WindowsCopierTest, TargetHeldOpenReportsTheMovesOwnErrorAndLeavesNothing)
{
    source(L"f.txt", pattern(30));
    write_file(destination_ / L"f.txt", pattern(10));
    HANDLE held = ::CreateFileW((destination_ / L"f.txt").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    write_file(source_ / L"probe", pattern(3));
    ASSERT_FALSE(::MoveFileExW((source_ / L"probe").c_str(), (destination_ / L"f.txt").c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    const DWORD expected = ::GetLastError();

    std::string message;
    int code = 0;
    try {
        copy_and_finish(L"f.txt");
    } catch (const std::system_error& error) {
        message = error.what();
        code = error.code().value();
    }
    ::CloseHandle(held);
    EXPECT_EQ(code, static_cast<int>(expected)) << message;
    EXPECT_NE(message.find("f.txt"), std::string::npos) << message;
    EXPECT_EQ(read_file(destination_ / L"f.txt"), pattern(10));
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>{L"f.txt"});
}

TEST_F(WindowsCopierTest, SourceGrowingDuringItsCopyIsAnErrorAndLeavesNothing)
{
    const fs::path file = source(L"growing.log", pattern(64 * 1024));
    FileCopier copier(destination_, small_steps());
    const SourceFolder folder = SourceFolder::open_root(source_);
    const SourceEntry entry = folder.open(L"growing.log");
    bool grown = false;
    auto grow = [&](std::uint64_t, std::uint64_t) {
        if (!std::exchange(grown, true)) {
            QFile writer(text_from_path(file));
            ASSERT_TRUE(writer.open(QIODevice::Append));
            writer.write("more");
        }
    };
    EXPECT_THROW(copier.copy(entry, L"growing.log", "growing.log", grow), CopyError);
    copier.finish();
    EXPECT_TRUE(names_in(destination_).empty());
}

TEST_F(WindowsCopierTest, SubFoldersAreCreatedWithTheMissingDestination)
{
    fs::create_directories(source_ / L"sub");
    write_file(source_ / L"sub" / L"f.txt", pattern(12));
    fs::remove(destination_);
    FileCopier copier(destination_);
    EXPECT_FALSE(copier.destination_identity());
    const SourceFolder root = SourceFolder::open_root(source_);
    const SourceEntry sub = root.open(L"sub");
    ASSERT_EQ(sub.kind(), SourceKind::folder);
    const SourceFolder folder = sub.open_folder();
    EXPECT_EQ(folder.list().size(), 1u);
    copier.enter_folder(L"sub");
    EXPECT_TRUE(copier.copy(folder.open(L"f.txt"), L"f.txt", "sub/f.txt", {}));
    copier.leave_folder();
    copier.finish();
    EXPECT_TRUE(copier.destination_identity());
    EXPECT_EQ(read_file(destination_ / L"sub" / L"f.txt"), pattern(12));
}

// --- the source side ---------------------------------------------------------------

TEST_F(WindowsCopierTest, ListingHoldsEveryNameWithItsKind)
{
    source(L"a.txt", pattern(3));
    source(L"hidden", pattern(3));
    ASSERT_TRUE(::SetFileAttributesW((source_ / L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    fs::create_directories(source_ / L"dir");
    std::map<std::wstring, SourceKind> listed;
    for (const ListedEntry& entry : SourceFolder::open_root(source_).list())
        listed.emplace(entry.name.wstring(), entry.kind);
    EXPECT_EQ(listed, (std::map<std::wstring, SourceKind>{{L"a.txt", SourceKind::file},
                                                          {L"hidden", SourceKind::file},
                                                          {L"dir", SourceKind::folder}}));
}

// Links are followed only to what lies beneath the drive's root.
TEST_F(WindowsCopierTest, LinksAreFollowedOnlyBeneathTheRoot)
{
    const fs::path host = path_from_text(work_.path()) / "host";
    fs::create_directories(host);
    write_file(host / L"secret", pattern(4));
    source(L"a.txt", pattern(3));
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    ::CreateSymbolicLinkW((source_ / L"out").c_str(), (host / L"secret").c_str(), flags);
    ::CreateSymbolicLinkW((source_ / L"in").c_str(), (source_ / L"a.txt").c_str(), flags);
    // Wine reports success without making the link.
    if (!fs::is_symlink(source_ / L"out") || !fs::is_symlink(source_ / L"in"))
        GTEST_SKIP() << "symbolic links cannot be made here";
    const SourceFolder root = SourceFolder::open_root(source_);
    EXPECT_EQ(root.open(L"out").kind(), SourceKind::outside);
    EXPECT_EQ(root.open(L"in").kind(), SourceKind::file);
}

// --- verification -------------------------------------------------------------------

const char* const ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct Placement {
    std::string route;
    std::uint64_t size;
    std::string sha256;
    CopiedFile::Outcome outcome;
    bool operator==(const Placement& other) const
    {
        return route == other.route && size == other.size && sha256 == other.sha256
            && outcome == other.outcome;
    }
};

void PrintTo(const Placement& p, std::ostream* out)
{
    *out << p.route << " " << p.size << " " << p.sha256 << " " << static_cast<int>(p.outcome);
}

TEST_F(WindowsCopierTest, EachFileIsReportedWithItsHashAndHowItEnded)
{
    for (const bool read_back : {true, false}) {
        SCOPED_TRACE(read_back ? "read back" : "not read back");
        fs::remove_all(destination_);
        fs::create_directories(destination_);
        source(L"abc", QByteArray("abc"));
        source(L"same", pattern(7));
        write_file(destination_ / L"same", pattern(7, 'q'));
        std::vector<Placement> placed;
        std::uint64_t read_back_bytes = 0;
        CopierSettings settings;
        settings.read_back = read_back;
        settings.file_placed = [&](const CopiedFile& f) {
            placed.push_back({f.route, f.size, f.sha256, f.outcome});
        };
        settings.reading_back = [&](const std::string&, std::uint64_t done, std::uint64_t) {
            read_back_bytes = done;
        };
        FileCopier copier(destination_, settings);
        copy(copier, L"abc");
        copy(copier, L"same");
        copier.finish();
        const auto copied = read_back ? CopiedFile::Outcome::copied_and_verified
                                      : CopiedFile::Outcome::copied;
        EXPECT_EQ(placed, (std::vector<Placement>{
                              {"same", 7, "", CopiedFile::Outcome::skipped_same_size},
                              {"abc", 3, ABC_SHA256, copied}}));
        EXPECT_EQ(read_back_bytes, read_back ? 3u : 0u);
    }
}

// A copy that reads back other bytes than the drive gave is never named.
TEST_F(WindowsCopierTest, CopyDifferingWhenReadBackIsAnErrorAndNeverNamed)
{
    source(L"a", pattern(5000));
    source(L"b", pattern(10));
    CopierSettings settings;
    settings.corrupt_before_read_back = [](const std::string& route) { return route == "b"; };
    std::string message;
    {
        FileCopier copier(destination_, settings);
        copy(copier, L"a");
        copy(copier, L"b");
        try {
            copier.finish();
        } catch (const CopyError& error) {
            message = error.what();
        }
    }
    EXPECT_NE(message.find("b in NoConvert differs"), std::string::npos) << message;
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>{L"a"});
}

// --- names ------------------------------------------------------------------------

TEST_F(WindowsCopierTest, NonAsciiNamesKeepTheirExactName)
{
    const std::wstring names[] = {L"Отчёт за май.txt", L"データ.bin", L"naïve café.txt"};
    for (const std::wstring& name : names)
        source(name, pattern(name.size()));
    FileCopier copier(destination_);
    for (const std::wstring& name : names)
        EXPECT_TRUE(copy(copier, name));
    copier.finish();
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>(std::begin(names), std::end(names)));
    for (const std::wstring& name : names)
        EXPECT_EQ(read_file(destination_ / name), pattern(name.size()));
}

// Nothing in the destination is ours: entries that look like temporaries are
// copied and left like any other.
TEST_F(WindowsCopierTest, NamesLikeTemporariesAreNeverTouched)
{
    const std::wstring lookalikes[] = {L".velm-0000000000000000.part", L".f.txt.velm-part"};
    for (const std::wstring& name : lookalikes)
        write_file(destination_ / name, pattern(5, 'z'));
    source(L"f.txt", pattern(20));
    source(L".velm-1111111111111111.part", pattern(9));
    FileCopier copier(destination_);
    copy(copier, L"f.txt");
    copy(copier, L".velm-1111111111111111.part");
    copier.finish();
    for (const std::wstring& name : lookalikes)
        EXPECT_EQ(read_file(destination_ / name), pattern(5, 'z'));
    EXPECT_EQ(read_file(destination_ / L".velm-1111111111111111.part"), pattern(9));
    EXPECT_EQ(names_in(destination_).size(), 4u);
}

// --- commit protocol -------------------------------------------------------------

TEST_F(WindowsCopierTest, BatchIsFlushedBeforeAnyFileTakesItsName)
{
    source(L"a", pattern(10));
    source(L"b", pattern(11));
    std::vector<bool> named_at_flush;
    CopierSettings settings;
    settings.before_flush = [&](std::size_t) {
        named_at_flush.push_back(fs::exists(destination_ / L"a") || fs::exists(destination_ / L"b"));
    };
    FileCopier copier(destination_, settings);
    copy(copier, L"a");
    copy(copier, L"b");
    copier.finish();
    EXPECT_EQ(named_at_flush, std::vector<bool>{false});
    EXPECT_EQ(names_in(destination_), (std::set<std::wstring>{L"a", L"b"}));
}

TEST_F(WindowsCopierTest, FailedFlushLeavesNoFileUnderItsNameAndNoTemporary)
{
    source(L"a", pattern(10));
    CopierSettings settings;
    settings.before_flush = [](std::size_t) {
        throw std::system_error(ERROR_WRITE_FAULT, std::system_category(), "flush");
    };
    {
        FileCopier copier(destination_, settings);
        copy(copier, L"a");
        EXPECT_THROW(copier.finish(), std::system_error);
    }
    EXPECT_TRUE(names_in(destination_).empty());
}

TEST_F(WindowsCopierTest, SecondCopierIntoTheSameFolderRefuses)
{
    source(L"a", pattern(10));
    FileCopier first(destination_);
    copy(first, L"a");
    FileCopier second(destination_);
    EXPECT_THROW(copy(second, L"a"), CopyError);
    first.finish();
}

// NTFS (and Wine) ignore letter case: two source files whose names differ
// only in case reach one destination file, which is an error, never a
// silent overwrite or skip.
struct CaseCollision {
    const char* name;
    int second_size;
    std::size_t batch_files;
    bool already_there = false;   // DATA is in the destination before the copy
};

void PrintTo(const CaseCollision& c, std::ostream* out)
{
    *out << c.name;
}

class WindowsCaseCollisionTest : public WindowsCopierTest,
                                 public ::testing::WithParamInterface<CaseCollision> {};

TEST_P(WindowsCaseCollisionTest, IsAnErrorNamingBoth)
{
    const fs::path other = path_from_text(work_.path()) / "other";
    fs::create_directories(other);
    source(L"DATA", pattern(10));
    write_file(other / L"data", pattern(static_cast<std::size_t>(GetParam().second_size), 'k'));
    if (GetParam().already_there)
        write_file(destination_ / L"DATA", pattern(10, 'e'));
    CopierSettings settings;
    settings.batch_files = GetParam().batch_files;
    std::string message;
    try {
        FileCopier copier(destination_, settings);
        const SourceFolder first = SourceFolder::open_root(source_);
        copier.copy(first.open(L"DATA"), L"DATA", "first/DATA", {});
        const SourceFolder second = SourceFolder::open_root(other);
        copier.copy(second.open(L"data"), L"data", "second/data", {});
        copier.finish();
    } catch (const CopyError& error) {
        message = error.what();
    }
    EXPECT_NE(message.find("first/DATA"), std::string::npos) << message;
    EXPECT_NE(message.find("second/data"), std::string::npos) << message;
}

TEST_F(WindowsCopierTest, FoldersDifferingInCaseAreAnErrorNamingBoth)
{
    FileCopier copier(destination_);
    copier.enter_folder(L"DATA");
    copier.leave_folder();
    try {
        copier.enter_folder(L"data");
        FAIL() << "entered one folder twice";
    } catch (const CopyError& error) {
        EXPECT_NE(std::string(error.what()).find("DATA and data"), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsCaseCollisionTest,
                         ::testing::Values(CaseCollision{"other_size_in_one_batch", 20, 512},
                                           CaseCollision{"same_size_in_one_batch", 10, 512},
                                           CaseCollision{"other_size_after_naming", 20, 1},
                                           CaseCollision{"same_size_after_naming", 10, 1},
                                           CaseCollision{"both_left_as_equal", 10, 512, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
