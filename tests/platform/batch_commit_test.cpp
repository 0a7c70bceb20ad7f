#include "platform/batch_commit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct Copy {
    std::string route;
    std::uint64_t size = 0;
    std::string sha256;
    std::string stored;
    std::int64_t modified_ns = 0;
};

Copy copy_of(const std::string& route, std::uint64_t size = 1)
{
    return Copy{route, size, "hash of " + route, "", 0};
}

// The platform's steps, written down in the order they are taken; each
// fails on the file named for it.
struct RecordedSteps : BatchCommit<Copy>::Steps {
    void flush_to_disk(const std::vector<Copy>& waiting) override
    {
        log.push_back("flush " + std::to_string(waiting.size()));
        if (flush_fails)
            throw std::system_error(EIO, std::generic_category(), "flush");
    }
    void corrupt(Copy& copy) override { log.push_back("corrupt " + copy.route); }
    void read_back(Copy& copy) override
    {
        log.push_back("read back " + copy.route);
        if (copy.route == differs)
            throw CopyError("differs");
    }
    void place(Copy& copy) override
    {
        log.push_back("name " + copy.route);
        copy.stored = copy.route;
        if (copy.route == collides)
            throw CopyError("collides");
        if (copy.route == cannot_name)
            throw std::system_error(EACCES, std::generic_category(), "name");
    }
    void discard(Copy& copy) override { log.push_back("discard " + copy.route); }

    std::vector<std::string> log;
    bool flush_fails = false;
    std::string differs, collides, cannot_name;
};

std::vector<std::string> routes(const std::vector<Copy>& copies)
{
    std::vector<std::string> result;
    for (const Copy& copy : copies)
        result.push_back(copy.route);
    return result;
}

using Log = std::vector<std::string>;

}  // namespace

class BatchCommitTest : public ::testing::Test {
protected:
    BatchCommitTest()
    {
        settings.batch_files = 3;
        settings.file_placed = [this](const CopiedFile& file) { placed.push_back(file); };
    }

    // The batch commits on its own once the third file is added.
    void add_three(BatchCommit<Copy>& batch)
    {
        for (const char* route : {"a", "b", "c"})
            batch.add(copy_of(route));
    }

    CopierSettings settings;
    RecordedSteps steps;
    std::vector<CopiedFile> placed;
};

TEST_F(BatchCommitTest, TheBatchIsFlushedThenEachCopyIsReadBackBeforeItIsNamed)
{
    BatchCommit<Copy> batch(steps, settings, settings.batch_files, "D");
    batch.add(copy_of("a"));
    batch.add(copy_of("b"));
    EXPECT_TRUE(steps.log.empty());
    batch.add(copy_of("c"));

    EXPECT_EQ(steps.log, (Log{"flush 3", "read back a", "name a", "read back b", "name b",
                              "read back c", "name c"}));
    EXPECT_TRUE(batch.waiting().empty());
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[1].route, "b");
    EXPECT_EQ(placed[1].sha256, "hash of b");
    EXPECT_EQ(placed[1].outcome, CopiedFile::Outcome::copied_and_verified);
}

TEST_F(BatchCommitTest, WithoutReadBackCopiesAreNamedRightAfterTheFlush)
{
    settings.read_back = false;
    settings.corrupt_before_read_back = [](const std::string&) { return true; };
    BatchCommit<Copy> batch(steps, settings, settings.batch_files, "D");
    add_three(batch);

    EXPECT_EQ(steps.log, (Log{"flush 3", "name a", "name b", "name c"}));
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].outcome, CopiedFile::Outcome::copied);
}

TEST_F(BatchCommitTest, ACopyIsChangedOnTheDiskOnlyWhenATestAsksAndBeforeItsReadBack)
{
    settings.corrupt_before_read_back = [](const std::string& route) { return route == "b"; };
    BatchCommit<Copy> batch(steps, settings, settings.batch_files, "D");
    add_three(batch);

    EXPECT_EQ(steps.log, (Log{"flush 3", "read back a", "name a", "corrupt b", "read back b",
                              "name b", "read back c", "name c"}));
}

TEST_F(BatchCommitTest, ABatchIsCommittedOnceItHoldsEnoughBytes)
{
    settings.batch_bytes = 10;
    BatchCommit<Copy> batch(steps, settings, settings.batch_files, "D");
    batch.add(copy_of("a", 6));
    EXPECT_TRUE(steps.log.empty());
    batch.add(copy_of("b", 4));
    EXPECT_EQ(steps.log, (Log{"flush 2", "read back a", "name a", "read back b", "name b"}));
}

TEST_F(BatchCommitTest, EachFlushIsToldHowManyFilesStandUnderTheirNames)
{
    std::vector<std::size_t> told;
    settings.before_flush = [&](std::size_t named) { told.push_back(named); };
    BatchCommit<Copy> batch(steps, settings, settings.batch_files, "D");
    add_three(batch);
    batch.add(copy_of("d"));
    batch.commit();
    batch.flush();
    EXPECT_EQ(told, (std::vector<std::size_t>{0, 3, 4}));
}

TEST_F(BatchCommitTest, AFailedFlushNamesNothingAndEveryLaterFlushFails)
{
    steps.flush_fails = true;
    BatchCommit<Copy> batch(steps, settings, settings.batch_files, "D");
    EXPECT_THROW(add_three(batch), std::system_error);
    EXPECT_EQ(steps.log, (Log{"flush 3"}));
    EXPECT_EQ(routes(batch.waiting()), (Log{"a", "b", "c"}));
    EXPECT_TRUE(batch.flush_failed());

    steps.flush_fails = false;   // a later flush could pass without the data
    try {
        batch.commit();
        FAIL() << "the batch was named after a failed flush";
    } catch (const CopyError& error) {
        EXPECT_STREQ(error.what(), "An earlier flush to D failed.");
    }
    EXPECT_THROW(batch.flush(), CopyError);
    EXPECT_EQ(steps.log, (Log{"flush 3"}));
    EXPECT_TRUE(placed.empty());
}

namespace {

// A failure while the second of three files is handled.
struct FailureCase {
    const char* name;
    void (*arrange)(RecordedSteps& steps);
    bool copy_error;
    Log log;
    Log left_waiting;   // for the platform to abandon
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

}  // namespace

class BatchCommitFailureTest : public BatchCommitTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BatchCommitFailureTest, KeepsWhatIsNamedAndOnlyTheFilesNotYetHandled)
{
    const FailureCase& c = GetParam();
    c.arrange(steps);
    BatchCommit<Copy> batch(steps, settings, settings.batch_files, "D");
    try {
        add_three(batch);
        FAIL() << "no failure";
    } catch (const CopyError&) {
        EXPECT_TRUE(c.copy_error);
    } catch (const std::system_error&) {
        EXPECT_FALSE(c.copy_error);
    }
    EXPECT_EQ(steps.log, c.log);
    EXPECT_EQ(routes(batch.waiting()), c.left_waiting);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].route, "a");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BatchCommitFailureTest,
    ::testing::Values(
        FailureCase{"ReadBackDiffers", [](RecordedSteps& s) { s.differs = "b"; }, true,
                    {"flush 3", "read back a", "name a", "read back b", "discard b"},
                    {"c"}},
        FailureCase{"NameLandsOnAnotherFile", [](RecordedSteps& s) { s.collides = "b"; }, true,
                    {"flush 3", "read back a", "name a", "read back b", "name b", "discard b"},
                    {"c"}},
        FailureCase{"NamingFails", [](RecordedSteps& s) { s.cannot_name = "b"; }, false,
                    {"flush 3", "read back a", "name a", "read back b", "name b"},
                    {"b", "c"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ---- the read-back check ---------------------------------------------------

namespace {

struct FixedDigest {
    std::string value;
    std::string finish() { return value; }
};

}  // namespace

TEST(ReadBackCheckTest, ReportsEachReadFromZeroAndPassesOnlyTheSourcesBytes)
{
    std::vector<std::uint64_t> reported;
    CopierSettings settings;
    settings.reading_back = [&](const std::string& route, std::uint64_t done, std::uint64_t total) {
        EXPECT_EQ(route, "a");
        EXPECT_EQ(total, 5u);
        reported.push_back(done);
    };
    const Copy copy = copy_of("a", 5);
    ReadBackCheck<Copy> check(settings, copy);
    check.read(2);
    check.read(3);
    EXPECT_EQ(check.done(), 5u);
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{0, 2, 5}));

    FixedDigest same{"hash of a"}, other{"hash of b"};
    EXPECT_NO_THROW(check.finish(same));
    EXPECT_THROW(check.finish(other), CopyError);
}

TEST(ReadBackCheckTest, ACopyShorterThanTheSourceIsNotKeptWhateverItsHash)
{
    const CopierSettings settings;
    const Copy copy = copy_of("a", 5);
    ReadBackCheck<Copy> check(settings, copy);
    check.read(4);
    FixedDigest same{"hash of a"};
    try {
        check.finish(same);
        FAIL() << "a short copy passed";
    } catch (const CopyError& error) {
        EXPECT_STREQ(error.what(),
                     "The copy of a in NoConvert differs from the drive when read back; it was not kept.");
    }
}
