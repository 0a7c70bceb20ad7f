// The Windows copier on real files (under Wine in CI): the commit protocol,
// the source side, and the error each failure reports.
#include "windows_copy_fixture.h"

#include "platform/windows/destination_tree.h"

#include <QFile>

#include <iostream>
#include <map>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the copier on real folders and files. Tests place files under source_, copy them through a
// FileCopier into destination_, call finish() and then compare names, contents and reported
// results. The order matters, because files take their final names only when their batch is
// committed, which for these small batches happens in finish(). Hooks in CopierSettings let a test
// watch or break a step between copying and naming. Other tests open SourceFolder directly to
// check how drive entries are classified, or check which exception type reports a failure.
bool is_read_only(const fs::path& path)
{
    // On failure the call returns INVALID_FILE_ATTRIBUTES, which has every bit set, so a path that
    // does not exist counts as read-only here. An EXPECT_FALSE on this result therefore also fails
    // when the file is absent.
    return (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
}

// An ASSERT returns only from this helper. The failure is recorded, but the calling test carries
// on with its next line.
void make_read_only(const fs::path& path)
{
    // The call replaces the whole attribute set, so other attributes such as archive are cleared.
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
}

// --- sizes ------------------------------------------------------------------------

class WindowsCopySizeTest : public WindowsCopierTest,
                            public ::testing::WithParamInterface<std::size_t> {};

// The size is the parameter. An empty file has no data to write, yet it must still appear under
// its name.
TEST_P(WindowsCopySizeTest, CopiesTheBytesAndLeavesNothingElse)
{
    const QByteArray data = pattern(GetParam());
    source(L"f.bin", data);
    FileCopier copier(destination_, small_steps());
    EXPECT_TRUE(copy(copier, L"f.bin"));
    copier.finish();
    EXPECT_EQ(read_file(destination_ / L"f.bin"), data);
    // Comparing the full set of names, not just looking for f.bin, makes a leftover temporary fail
    // the test.
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>{L"f.bin"});
}

// The largest size is 1048576 + 7 = 1048583 bytes. It is odd, so reading it in steps of any even
// size ends with a short piece.
INSTANTIATE_TEST_SUITE_P(Sizes, WindowsCopySizeTest,
                         ::testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                           std::size_t{(1 << 20) + 7}),
                         [](const auto& info) { return "bytes_" + std::to_string(info.param); });

// --- read-only files --------------------------------------------------------------

// The copy carries contents only: a read-only source gives a writable copy,
// and nothing it leaves behind blocks the files after it.
TEST_F(WindowsCopierTest, ReadOnlySourceGivesAWritableCopyAndBlocksNothing)
{
    // The attribute is set after the contents are written, since a read-only file could not be
    // opened for writing.
    make_read_only(source(L"locked.txt", pattern(100)));
    source(L"after.txt", pattern(50, 'x'));
    {
        FileCopier copier(destination_);
        EXPECT_TRUE(copy(copier, L"locked.txt"));
        // The same copier takes a second file, so anything the read-only one left in its way would
        // show here.
        EXPECT_TRUE(copy(copier, L"after.txt"));
        copier.finish();
    }
    EXPECT_EQ(read_file(destination_ / L"locked.txt"), pattern(100));
    EXPECT_EQ(read_file(destination_ / L"after.txt"), pattern(50, 'x'));
    EXPECT_FALSE(is_read_only(destination_ / L"locked.txt"));
    EXPECT_EQ(names_in(destination_), (std::set<std::wstring>{L"locked.txt", L"after.txt"}));
}

// A read-only file in NoConvert is kept like any other.
TEST_F(WindowsCopierTest, ReadOnlyTargetOfAnotherSizeIsKeptAndTheDrivesFileGoesBeside)
{
    source(L"f.txt", pattern(30));
    // 10 bytes against the drive's 30, so the size alone rules out that this is the same file.
    write_file(destination_ / L"f.txt", pattern(10));
    make_read_only(destination_ / L"f.txt");
    copy_and_finish(L"f.txt");
    EXPECT_EQ(read_file(destination_ / L"f.txt"), pattern(10));
    EXPECT_EQ(read_file(destination_ / L"f (2).txt"), pattern(30));
}

// --- failures and the error they report -----------------------------------------

// A file gone between the listing and its opening is skipped, as on Linux.
TEST_F(WindowsCopierTest, MissingSourceIsSkipped)
{
    const SourceFolder folder = SourceFolder::open_root(source_);
    // Opening a missing name does not throw; the returned entry carries the outcome in its kind.
    EXPECT_EQ(folder.open(L"gone.txt").kind(), SourceKind::skipped);
}

TEST_F(WindowsCopierTest, MissingDriveReportsFileNotFound)
{
    try {
        // Only the last part of the path is missing. With its parent present, Windows reports
        // ERROR_FILE_NOT_FOUND rather than ERROR_PATH_NOT_FOUND.
        SourceFolder::open_root(source_ / L"gone");
        FAIL() << "opened a missing drive";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ERROR_FILE_NOT_FOUND) << error.what();
    }
}

// A NoConvert on a disk not plugged in is never made by a copy: the
// copier refuses before anything is written, wherever the listing starts.
TEST_F(WindowsCopierTest, MissingNoConvertIsNeverCreated)
{
    // The second path lies one level below the missing folder, which catches code that would
    // create parents on the way.
    for (const fs::path& missing : {destination_, destination_ / L"below"}) {
        SCOPED_TRACE(missing.u8string());
        // On the second pass the folder is already gone; remove_all then removes nothing and does
        // not throw.
        fs::remove_all(destination_);
        try {
            FileCopier copier(missing);
            FAIL() << "a copier into a missing folder";
        } catch (const CopyError& error) {
            EXPECT_NE(std::string(error.what()).find("does not exist"), std::string::npos)
                << error.what();
        }
        // destination_ is checked in both passes, not the path given to the copier, so a parent
        // created for "below" is noticed as well.
        EXPECT_FALSE(stands(destination_));
    }
}

// A file NoConvert's name leads to is no destination.
TEST_F(WindowsCopierTest, NoConvertThatIsAFileIsRefused)
{
    // The folder must go first, because a file cannot be created under a name that a folder holds.
    fs::remove_all(destination_);
    write_file(destination_, pattern(3));
    EXPECT_THROW(FileCopier copier(destination_), std::system_error);
}

// The drive's file is read whole or not kept: a file that grows during its
// copy is a SourceError (the next files are copied), and nothing is left.
TEST_F(WindowsCopierTest, SourceGrowingDuringItsCopyIsASourceErrorAndLeavesNothing)
{
    const fs::path file = source(L"growing.log", pattern(64 * 1024));
    // The growth has to fall inside the copy, so the progress callback must run before the 65536
    // bytes are finished.
    FileCopier copier(destination_, small_steps());
    SourceFolder folder = SourceFolder::open_root(source_);
    const SourceEntry entry = folder.open(L"growing.log");
    bool grown = false;
    auto grow = [&](std::uint64_t, std::uint64_t) {
        // exchange returns the old value, so only the first call appends: the file goes from 65536
        // to 65540 bytes and later calls leave it alone.
        if (!std::exchange(grown, true)) {
            QFile writer(text_from_path(file));
            // On Windows this open succeeds only if the copier's own handle shares write access.
            // The QFile closes at the end of the block, so the added bytes are written out before
            // the copy continues.
            ASSERT_TRUE(writer.open(QIODevice::Append));
            writer.write("more");
        }
    };
    EXPECT_THROW(copier.copy(entry, L"growing.log", "growing.log", grow), SourceError);
    // A SourceError concerns one file only; the copier must still be able to finish normally.
    copier.finish();
    EXPECT_TRUE(names_in(destination_).empty());
}

TEST_F(WindowsCopierTest, SubFoldersAreCreatedInNoConvert)
{
    make_folder(source_ / L"sub");
    write_file(source_ / L"sub" / L"f.txt", pattern(12));
    FileCopier copier(destination_);
    EXPECT_EQ(copier.destination_identity(), identity_of(destination_));
    SourceFolder root = SourceFolder::open_root(source_);
    const SourceEntry sub = root.open(L"sub");
    ASSERT_EQ(sub.kind(), SourceKind::folder);
    SourceFolder folder = sub.open_folder();
    EXPECT_EQ(folder.list().size(), 1u);
    // The folder does not exist in NoConvert yet. Entering it creates it and returns the identity
    // of the folder that later copies go into.
    const FolderIdentity entered = copier.enter_folder(L"sub");
    EXPECT_EQ(entered, identity_of(destination_ / L"sub"));
    // The name is relative to the folder just entered, while the route runs from the drive's root.
    EXPECT_TRUE(copier.copy(folder.open(L"f.txt"), L"f.txt", "sub/f.txt", {}));
    // Each enter_folder needs its leave_folder, which brings the copier back to the parent.
    copier.leave_folder();
    copier.finish();
    EXPECT_EQ(read_file(destination_ / L"sub" / L"f.txt"), pattern(12));
}

// NoConvert is held: renamed during the copy, the copier sees it (or the
// system refused the rename, as Windows does for a folder held open).
TEST_F(WindowsCopierTest, NoConvertMovedDuringTheCopyIsSeen)
{
    FileCopier copier(destination_);
    EXPECT_TRUE(copier.destination_in_place());
    const fs::path moved = work_path_ / L"NoConvert.old";
    // Both outcomes are accepted, since whether a held folder can be renamed depends on the
    // system.
    if (::MoveFileW(destination_.c_str(), moved.c_str())) {
        std::cout << "NoConvert held by a copy could be renamed here\n";
        // A new folder takes the old name, so the path exists again but leads elsewhere. The
        // copier must notice by the folder's identity, not by the name being there.
        make_folder(destination_);
        EXPECT_FALSE(copier.destination_in_place());
    } else {
        std::cout << "NoConvert held by a copy could not be renamed here\n";
        EXPECT_TRUE(copier.destination_in_place());
    }
}

// --- the source side ---------------------------------------------------------------

TEST_F(WindowsCopierTest, ListingHoldsEveryNameWithItsKindEachTimeItIsRead)
{
    source(L"a.txt", pattern(3));
    source(L"hidden", pattern(3));
    // A hidden file must be listed as an ordinary file, or it would be silently left out of a
    // copy.
    ASSERT_TRUE(::SetFileAttributesW((source_ / L"hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    make_folder(source_ / L"dir");
    SourceFolder root = SourceFolder::open_root(source_);
    const std::map<std::wstring, SourceKind> expected{
        {L"a.txt", SourceKind::file}, {L"hidden", SourceKind::file}, {L"dir", SourceKind::folder}};
    // The second pass starts from a listing already read to its end, so it shows that rewind()
    // really starts over.
    for (int pass = 0; pass < 2; ++pass) {
        std::map<std::wstring, SourceKind> listed;
        root.rewind();
        while (std::optional<ListedEntry> entry = root.next_listed())
            listed.emplace(entry->name.wstring(), entry->kind);
        // Equality also rules out extra entries such as "." and "..", which Windows directory
        // listings contain.
        EXPECT_EQ(listed, expected) << "pass " << pass;
        EXPECT_FALSE(root.next_listed()) << "the end stays the end";
    }
    // The passes above ended at the end of the listing, yet list() still returns all three
    // entries.
    EXPECT_EQ(root.list().size(), 3u);
    EXPECT_EQ(root.size_of(L"a.txt"), std::optional<std::uint64_t>(3));
    // A folder and a missing name both give no size instead of an error.
    EXPECT_EQ(root.size_of(L"dir"), std::nullopt);
    EXPECT_EQ(root.size_of(L"gone"), std::nullopt);
}

// A folder of many names is read a piece at a time; every name comes once.
TEST_F(WindowsCopierTest, LongListingComesWholeInPieces)
{
    std::set<std::wstring> made;
    // The names have 29 to 31 characters, 21590 in all, or 43180 bytes as UTF-16 before any other
    // entry data.
    for (int i = 0; i < 700; ++i) {
        const std::wstring name = L"file with a longer name " + std::to_wstring(i) + L".dat";
        write_file(source_ / name, QByteArray());
        made.insert(name);
    }
    SourceFolder root = SourceFolder::open_root(source_);
    std::set<std::wstring> listed;
    // The set would hide a name delivered twice where two pieces meet. The count would then be 701
    // against 700 distinct names.
    std::size_t count = 0;
    while (std::optional<ListedEntry> entry = root.next_listed()) {
        listed.insert(entry->name.wstring());
        ++count;
    }
    EXPECT_EQ(count, made.size());
    EXPECT_EQ(listed, made);
}

// Links are followed only to what lies beneath the drive's root.
TEST_F(WindowsCopierTest, LinksAreFollowedOnlyBeneathTheRoot)
{
    const fs::path host = work_path_ / "host";
    fs::create_directories(host);
    write_file(host / L"secret", pattern(4));
    source(L"a.txt", pattern(3));
    // The flag lets an unprivileged user make links where developer mode is on. The results of the
    // calls are not used; the links themselves are looked for below.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    ::CreateSymbolicLinkW((source_ / L"out").c_str(), (host / L"secret").c_str(), flags);
    ::CreateSymbolicLinkW((source_ / L"in").c_str(), (source_ / L"a.txt").c_str(), flags);
    // Wine reports success without making the link.
    if (!fs::is_symlink(source_ / L"out") || !fs::is_symlink(source_ / L"in"))
        GTEST_SKIP() << "symbolic links cannot be made here";
    const SourceFolder root = SourceFolder::open_root(source_);
    // The link itself lies in the drive's folder; what decides is where its target lies.
    EXPECT_EQ(root.open(L"out").kind(), SourceKind::outside);
    EXPECT_EQ(root.open(L"in").kind(), SourceKind::file);
}

// --- verification -------------------------------------------------------------------

const char* const ABC_SHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST_F(WindowsCopierTest, EachFileIsReportedWithItsHashAndHowItEnded)
{
    for (const bool read_back : {true, false}) {
        SCOPED_TRACE(read_back ? "read back" : "not read back");
        // Without emptying the folder, the second pass would find the first pass's copy and report
        // it as present instead of copied.
        fs::remove_all(destination_);
        fs::create_directories(destination_);
        source(L"abc", QByteArray("abc"));
        // The hooks capture these locals by reference, so they are declared before the copier and
        // outlive it.
        std::vector<CopiedFile> placed;
        std::uint64_t read_back_bytes = 0;
        CopierSettings settings;
        settings.read_back = read_back;
        settings.file_placed = [&](const CopiedFile& f) { placed.push_back(f); };
        settings.reading_back = [&](const std::string&, std::uint64_t done, std::uint64_t) {
            // Each call overwrites the last value, leaving the final progress: 3 after a read
            // back, or 0 if the hook was never called.
            read_back_bytes = done;
        };
        FileCopier copier(destination_, settings);
        copy(copier, L"abc");
        copier.finish();
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].stored, "abc");
        EXPECT_EQ(placed[0].route, "abc");
        EXPECT_EQ(placed[0].size, 3u);
        EXPECT_EQ(placed[0].sha256, ABC_SHA256);
        EXPECT_EQ(placed[0].outcome, read_back ? CopiedFile::Outcome::copied_and_verified
                                               : CopiedFile::Outcome::copied);
        EXPECT_EQ(read_back_bytes, read_back ? 3u : 0u);
    }
}

// A copy that reads back other bytes than the drive gave is never named.
TEST_F(WindowsCopierTest, CopyDifferingWhenReadBackIsAnErrorAndNeverNamed)
{
    source(L"a", pattern(5000));
    source(L"b", pattern(10));
    CopierSettings settings;
    // The hook chooses by route which copy is damaged, so only b fails.
    settings.corrupt_before_read_back = [](const std::string& route) { return route == "b"; };
    std::string message;
    {
        FileCopier copier(destination_, settings);
        copy(copier, L"a");
        copy(copier, L"b");
        try {
            // Reading back belongs to the commit, so the error comes out of finish() and not out
            // of copy(). If nothing is thrown, message stays empty and the check on it fails.
            copier.finish();
        } catch (const CopyError& error) {
            message = error.what();
        }
    }
    EXPECT_NE(message.find("b in NoConvert differs"), std::string::npos) << message;
    // The good file of the same batch still gets its name; the damaged one leaves neither a name
    // nor a temporary.
    EXPECT_EQ(names_in(destination_), std::set<std::wstring>{L"a"});
}

// --- names ------------------------------------------------------------------------

TEST_F(WindowsCopierTest, NonAsciiNamesKeepTheirExactName)
{
    // The lengths are 16, 7 and 14 characters. As they also serve as file sizes, contents stored
    // under the wrong name would be noticed.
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

// Entries that look like temporaries but were never listed as ours are
// copied and left like any other.
TEST_F(WindowsCopierTest, NamesLikeTemporariesAreNeverTouched)
{
    const std::wstring lookalikes[] = {L".velm-0000000000000000.part", L".f.txt.velm-part"};
    for (const std::wstring& name : lookalikes)
        write_file(destination_ / name, pattern(5, 'z'));
    source(L"f.txt", pattern(20));
    source(L".velm-1111111111111111.part", pattern(9));
    CopierSettings settings;
    // With a list set, the copier does look for leftovers, so the lookalikes are spared because
    // they are not listed and not because cleaning is off.
    settings.temporaries_list = work_path_ / L"lists" / L"temporaries";
    {
        FileCopier copier(destination_, settings);
        copy(copier, L"f.txt");
        copy(copier, L".velm-1111111111111111.part");
        copier.finish();
    }
    // Leftovers are removed when a copier is constructed, so this one gets the chance to take the
    // files copied above for its own.
    FileCopier again(destination_, settings);
    again.finish();
    for (const std::wstring& name : lookalikes)
        EXPECT_EQ(read_file(destination_ / name), pattern(5, 'z'));
    EXPECT_EQ(read_file(destination_ / L".velm-1111111111111111.part"), pattern(9));
    // Two lookalikes that stood there and two copied files make four, with no temporary besides.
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
        // Either name standing is enough, so a batch that was only partly named before its flush
        // would also be caught.
        named_at_flush.push_back(stands(destination_ / L"a") || stands(destination_ / L"b"));
    };
    int committed = 0;
    settings.batch_committed = [&] { ++committed; };
    FileCopier copier(destination_, settings);
    copy(copier, L"a");
    copy(copier, L"b");
    copier.finish();
    // The batch's data, then the names of the last batch by finish().
    EXPECT_EQ(named_at_flush, (std::vector<bool>{false, true}));
    // Both files share one batch, and the later flush of names does not count as another commit.
    EXPECT_EQ(committed, 1);
    EXPECT_EQ(names_in(destination_), (std::set<std::wstring>{L"a", L"b"}));
}

TEST_F(WindowsCopierTest, FailedFlushLeavesNoFileUnderItsNameAndNoTemporary)
{
    source(L"a", pattern(10));
    CopierSettings settings;
    settings.before_flush = [](std::size_t) {
        // Thrown at the first flush, when the data is written but nothing has its name yet.
        throw std::system_error(ERROR_WRITE_FAULT, std::system_category(), "flush");
    };
    {
        // The block destroys the copier after the failed finish(), and the folder is inspected
        // only then.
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
    // The first copier holds an unfinished file while the second is tried, and must be able to
    // finish it after the refusal.
    copy(first, L"a");
    EXPECT_THROW(FileCopier second(destination_), CopyError);
    first.finish();
}

// What Wine (or Windows) does when a folder's names are flushed: told in
// the test's output; the copy works either way.
TEST_F(WindowsCopierTest, FolderNamesAreFlushedWhereTheSystemAllows)
{
    const DestinationTree tree(destination_);
    const bool flushed = tree.flush_names(*tree.root_folder());
    RecordProperty("folder_flush", flushed ? "done" : "not allowed");
    std::cout << "Flushing a folder's names here: " << (flushed ? "done" : "not allowed") << "\n";
}

}  // namespace
