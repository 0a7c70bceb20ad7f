#include "copy/batch_commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Copy = PendingCopy;

// What a flush covers besides its copies: the names given before it.
struct Names : Destination::FlushScope {
    explicit Names(std::string names) : given(std::move(names)) {}
    std::string given;
};

Copy copy_of(const std::string& route, std::uint64_t size = 1)
{
    Copy copy;
    copy.route = route;
    copy.size = size;
    copy.sha256 = "hash of " + route;
    return copy;
}

// Routes run together without a separator; with one-letter routes a batch of three reads as "abc".
std::string joined(const std::vector<Copy>& copies)
{
    std::string routes;
    for (const Copy& copy : copies)
        routes += copy.route;
    return routes;
}

// The platform's steps, written down in the order they are taken; each
// fails on the file named for it. The log has no lock of its own: the
// committer's steps and the copy thread's never overlap, and the thread
// sanitizer holds the protocol to that.
struct RecordedSteps : BatchCommit::Steps {
    BatchCommit::Flush names_to_flush() override
    {
        return std::make_shared<Names>(std::exchange(named_since_flush, {}));
    }
    void flush_to_disk(const std::vector<Copy>& copies, const BatchCommit::Flush& names) override
    {
        log.push_back("flush " + joined(copies) + " names " + static_cast<const Names&>(*names).given);
        if (flush_fails)
            throw std::system_error(EIO, std::generic_category(), "flush");
    }
    void corrupt(Copy& copy) override { log.push_back("corrupt " + copy.route); }
    void read_back(Copy& copy) override
    {
        log.push_back("read back " + copy.route);
        if (on_read_back)
            on_read_back(copy);
        if (copy.route == differs)
            throw CopyError("differs");
    }
    std::string planned(const Copy& copy) const override { return "planned " + copy.route; }
    void place(Copy& copy) override
    {
        log.push_back("name " + copy.route);
        copy.stored = copy.route;
        if (copy.route == collides)
            throw CopyError("collides");
        if (copy.route == cannot_name)
            throw std::system_error(EACCES, std::generic_category(), "name");
        named_since_flush += copy.route;
        ++settled;
    }
    void discard(Copy& copy) override
    {
        log.push_back("discard " + copy.route);
        ++settled;
    }

    std::vector<std::string> log;
    std::string named_since_flush;
    std::size_t settled = 0;   // named or discarded
    bool flush_fails = false;
    std::string differs, collides, cannot_name;
    std::function<void(Copy&)> on_read_back;
};

// The slowest destination there is: a batch's commit runs only once the
// copy thread cannot go on without it, or when the test says.
struct HeldWorker : CommitWorker {
    void start(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    // A job still in the queue counts as not done, so add() sees a committer that is busy until
    // run() is called.
    bool done() override { return jobs.empty(); }
    // Runs the held jobs on the calling thread, which is how a batch gets committed when the copy
    // thread has to wait for it.
    void wait() override { run(); }
    void run()
    {
        while (!jobs.empty()) {
            // Moved out and removed before it is called, so the queue no longer holds the job
            // while it runs.
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    std::deque<std::function<void()>> jobs;
};

using Log = std::vector<std::string>;

}  // namespace

class BatchCommitTest : public ::testing::Test {
protected:
    BatchCommitTest()
    {
        // Three files fill a batch: in the tests below c hands over the first one and f the
        // second.
        settings.batch_files = 3;
        // Collects the routes in the order they are named. A test that sets its own file_placed
        // leaves this string empty unless it appends to it.
        settings.file_placed = [this](const CopiedFile& file) { placed += file.route; };
    }

    std::unique_ptr<BatchCommit> make_batch()
    {
        auto held = std::make_unique<HeldWorker>();
        worker = held.get();
        return std::make_unique<BatchCommit>(steps, settings, settings.batch_files, "D",
                                                          std::move(held));
    }

    void add(BatchCommit& batch, const std::string& routes)
    {
        for (char route : routes)
            batch.add(copy_of(std::string(1, route)));
    }

    CopierSettings settings;
    RecordedSteps steps;
    HeldWorker* worker = nullptr;
    std::string placed;
};

TEST_F(BatchCommitTest, ABatchIsFlushedAndReadBackBeforeAnyOfItIsNamed)
{
    auto batch = make_batch();
    add(*batch, "ab");
    EXPECT_TRUE(steps.log.empty());
    add(*batch, "c");
    EXPECT_TRUE(steps.log.empty()) << "handed over, not yet committed";
    batch->commit();

    EXPECT_EQ(steps.log, (Log{"flush abc names ", "read back a", "read back b", "read back c",
                              "name a", "name b", "name c"}));
    EXPECT_EQ(placed, "abc");
}

TEST_F(BatchCommitTest, TheNextBatchIsCopiedWhileOneCommitsAndItsFlushCoversTheNamesBefore)
{
    std::vector<CopiedFile> files;
    settings.file_placed = [&](const CopiedFile& file) { files.push_back(file); };
    auto batch = make_batch();
    // The first batch is handed over at c and held by the worker, while d and e go into the
    // second.
    add(*batch, "abcde");
    EXPECT_TRUE(steps.log.empty()) << "the first batch waits for the committer";
    add(*batch, "f");   // the second batch is full: the first must be named first
    EXPECT_EQ(steps.log, (Log{"flush abc names ", "read back a", "read back b", "read back c",
                              "name a", "name b", "name c"}));
    add(*batch, "g");
    batch->commit();
    batch->flush();

    // Skips the seven lines checked above: one flush, three read-backs and three names. The second
    // flush carries the names abc and the third the names def; the last has no copies and covers
    // the name g alone.
    EXPECT_EQ(Log(steps.log.begin() + 7, steps.log.end()),
              (Log{"flush def names abc", "read back d", "read back e", "read back f", "name d",
                   "name e", "name f", "flush g names def", "read back g", "name g",
                   "flush  names g"}));
    ASSERT_EQ(files.size(), 7u);
    EXPECT_EQ(files[1].route, "b");
    EXPECT_EQ(files[1].sha256, "hash of b");
    EXPECT_EQ(files[1].outcome, CopiedFile::Outcome::copied_and_verified);
}

TEST_F(BatchCommitTest, ACommittedBatchIsNamedAtTheNextFileWithoutWaitingForTheNextBatch)
{
    int committed = 0;
    settings.batch_committed = [&] { ++committed; };
    auto batch = make_batch();
    add(*batch, "abc");
    worker->run();   // the committer is done before the next file comes
    // One file does not fill a batch, so abc is named here because done() is already true, not
    // because the copy had to wait.
    add(*batch, "d");
    EXPECT_EQ(placed, "abc");
    EXPECT_EQ(committed, 1);
}

TEST_F(BatchCommitTest, WithoutReadBackCopiesAreNamedRightAfterTheFlush)
{
    settings.read_back = false;
    // Asks for corruption of each file, yet the log below has none: without a read-back the hook
    // has no effect, and the outcome is copied instead of copied_and_verified.
    settings.corrupt_before_read_back = [](const std::string&) { return true; };
    std::vector<CopiedFile> files;
    settings.file_placed = [&](const CopiedFile& file) { files.push_back(file); };
    auto batch = make_batch();
    add(*batch, "abc");
    batch->commit();

    EXPECT_EQ(steps.log, (Log{"flush abc names ", "name a", "name b", "name c"}));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].outcome, CopiedFile::Outcome::copied);
}

TEST_F(BatchCommitTest, ACopyIsChangedOnTheDiskOnlyWhenATestAsksAndBeforeItsReadBack)
{
    // Picks b alone, so the log shows one corrupt line, just before b is read back.
    settings.corrupt_before_read_back = [](const std::string& route) { return route == "b"; };
    auto batch = make_batch();
    add(*batch, "abc");
    batch->commit();

    EXPECT_EQ(steps.log, (Log{"flush abc names ", "read back a", "corrupt b", "read back b",
                              "read back c", "name a", "name b", "name c"}));
}

// The record lists a batch, durably, before any of its names is given: a
// crash while naming leaves every name given listed.
TEST_F(BatchCommitTest, ABatchIsAnnouncedBeforeAnyOfItIsNamedAndOnlyWhatPassed)
{
    // The last copy fails its read-back. The announcement must then list a and b without c, and
    // the error must wait until those two are named.
    steps.differs = "c";
    settings.naming_batch = [&](const std::vector<CopiedFile>& planned) {
        std::string told = "announce";
        // At this point stored holds the planned name, since place() has not run yet.
        for (const CopiedFile& file : planned)
            told += " " + file.stored + "<-" + file.route;
        steps.log.push_back(told);
    };
    auto batch = make_batch();
    add(*batch, "abc");
    EXPECT_THROW(batch->commit(), CopyError);

    EXPECT_EQ(steps.log, (Log{"flush abc names ", "read back a", "read back b", "read back c",
                              "announce planned a<-a planned b<-b", "name a", "name b", "discard c"}));
}

// A committer the system refuses to start (its limit of tasks) ends the
// copy with an error: nothing of the batch is named and nothing waits.
TEST_F(BatchCommitTest, ACommitThreadThatCannotStartIsAnErrorAndNothingWaits)
{
    auto refusing = std::make_unique<CommitThread>([](std::function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category(), "cannot start a thread");
    });
    BatchCommit batch(steps, settings, settings.batch_files, "D", std::move(refusing));
    add(batch, "ab");
    try {
        add(batch, "c");
        FAIL() << "the batch was handed over without a committer";
    } catch (const CopyError& error) {
        EXPECT_NE(std::string(error.what()).find("cannot start a thread"), std::string::npos) << error.what();
    }
    batch.commit();   // returns: nothing is waited for
    batch.flush();
    batch.abandon();
    EXPECT_EQ(placed, "");
    EXPECT_EQ(steps.settled, 3u) << "every copy is discarded";
}

TEST(CommitThreadTest, AThreadThatCannotStartTakesNoJobAndNothingWaitsForIt)
{
    CommitThread refusing([](std::function<void()>) -> std::thread {
        throw std::system_error(EAGAIN, std::generic_category(), "cannot start a thread");
    });
    bool ran = false;
    // The thread's own error comes out unchanged here; turning it into a CopyError is left to the
    // batch.
    EXPECT_THROW(refusing.start([&] { ran = true; }), std::system_error);
    EXPECT_TRUE(refusing.done()) << "a job no thread runs counts as given";
    refusing.wait();   // returns at once
    EXPECT_FALSE(ran);
}

TEST_F(BatchCommitTest, ABatchIsHandedOverOnceItHoldsEnoughBytes)
{
    // Reached exactly by 6 + 4, with two files where three are allowed: either limit hands the
    // batch over, and meeting the byte limit is enough.
    settings.batch_bytes = 10;
    auto batch = make_batch();
    batch->add(copy_of("a", 6));
    EXPECT_TRUE(worker->jobs.empty());
    batch->add(copy_of("b", 4));
    EXPECT_EQ(worker->jobs.size(), 1u);
    batch->commit();
    EXPECT_EQ(steps.log.front(), "flush ab names ");
}

TEST_F(BatchCommitTest, EachFlushIsToldHowManyFilesStandUnderTheirNames)
{
    std::vector<std::size_t> told;
    settings.before_flush = [&](std::size_t named) { told.push_back(named); };
    auto batch = make_batch();
    add(*batch, "abcd");
    batch->commit();
    batch->flush();
    // Nothing is named before the first flush, abc before the flush of d, and all four before the
    // closing flush.
    EXPECT_EQ(told, (std::vector<std::size_t>{0, 3, 4}));
}

// However slow the destination, the copy holds at most one batch filling
// and one committing: its descriptors and the dirty data stay bounded.
TEST_F(BatchCommitTest, ASlowDestinationHoldsTheCopyAtTwoBatches)
{
    auto batch = make_batch();
    std::size_t made = 0;
    std::size_t most_in_hand = 0;
    for (char route = 'a'; route <= 'z'; ++route) {
        batch->add(copy_of(std::string(1, route)));
        ++made;
        // Copies neither named nor discarded once add() has returned. After e that is 5 - 0; f
        // makes the first batch settle, so it falls to 6 - 3.
        most_in_hand = std::max(most_in_hand, made - steps.settled);
        EXPECT_LE(worker->jobs.size(), 1u);
    }
    EXPECT_LE(most_in_hand, 2 * settings.batch_files);
    batch->commit();
    EXPECT_EQ(placed, "abcdefghijklmnopqrstuvwxyz");
}

namespace {

// A failure in the first batch, found while the second is filling.
struct FailureCase {
    const char* name;
    void (*arrange)(RecordedSteps& steps);
    // True if the failure must come out as a CopyError, false for a std::system_error.
    bool copy_error;
    // The routes named in spite of the failure, in order.
    std::string named;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << c.name;
}

}  // namespace

class BatchCommitFailureTest : public BatchCommitTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BatchCommitFailureTest, NamesNothingAfterTheFailureAndLeavesNoCopyBehind)
{
    const FailureCase& c = GetParam();
    c.arrange(steps);
    auto batch = make_batch();
    // The first batch is handed over and held, with d and e in the second.
    add(*batch, "abcde");
    worker->run();   // the failure, while d and e are copied
    try {
        // The failure was found during run() but is thrown here, on the copy thread's next call.
        add(*batch, "f");
        FAIL() << "no failure";
    } catch (const CopyError&) {
        EXPECT_TRUE(c.copy_error);
    } catch (const std::system_error&) {
        EXPECT_FALSE(c.copy_error);
    }
    EXPECT_EQ(placed, c.named);
    batch->abandon();   // the copy stops here
    EXPECT_EQ(placed, c.named);
    // Six files were added, f among them although its add() threw. If b differs, a is named and b
    // to f are discarded.
    EXPECT_EQ(steps.settled, 6u) << "every copy is named or discarded";
    // The second batch must not be named, nor flushed after the one name that was given.
    for (const char* later : {"name d", "name e", "name f", "flush def names a"})
        EXPECT_EQ(std::count(steps.log.begin(), steps.log.end(), later), 0) << later;
}

// When b is the file that fails, a has already passed and keeps its name; a failed flush vouches
// for no copy, so none is named.
INSTANTIATE_TEST_SUITE_P(
    Failures, BatchCommitFailureTest,
    ::testing::Values(
        FailureCase{"ReadBackDiffers", [](RecordedSteps& s) { s.differs = "b"; }, true, "a"},
        FailureCase{"NameLandsOnAnotherFile", [](RecordedSteps& s) { s.collides = "b"; }, true, "a"},
        FailureCase{"NamingFails", [](RecordedSteps& s) { s.cannot_name = "b"; }, false, "a"},
        FailureCase{"FlushFails", [](RecordedSteps& s) { s.flush_fails = true; }, false, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(BatchCommitTest, AfterAFailedFlushEveryLaterCommitAndFlushFails)
{
    steps.flush_fails = true;
    auto batch = make_batch();
    add(*batch, "abc");
    EXPECT_THROW(batch->commit(), std::system_error);

    steps.flush_fails = false;   // a later flush could pass without the data
    // The file is still accepted; it is the commit that refuses.
    add(*batch, "d");
    try {
        batch->commit();
        FAIL() << "a copy was named after a failed flush";
    } catch (const CopyError& error) {
        // The D in the text is the destination name that make_batch() passes in.
        EXPECT_STREQ(error.what(), "An earlier flush to D failed.");
    }
    EXPECT_THROW(batch->flush(), CopyError);
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(steps.log.front(), "flush abc names ");
    // Counts the lines that begin with "flush". One means the later commit and flush were refused
    // before they reached the disk step.
    EXPECT_EQ(std::count_if(steps.log.begin(), steps.log.end(),
                            [](const std::string& line) { return line.rfind("flush", 0) == 0; }),
              1);
}

// ---- on a thread of its own --------------------------------------------

namespace {

// The committer's thread, with a hook as the copy thread starts waiting.
struct ObservedThread : CommitWorker {
    void start(std::function<void()> job) override { thread.start(std::move(job)); }
    bool done() override { return thread.done(); }
    void wait() override
    {
        // Called on the copy thread before it blocks, so the hook can release a committer that the
        // wait would otherwise never see finish.
        if (on_wait)
            on_wait();
        thread.wait();
    }
    CommitThread thread;
    std::function<void()> on_wait;
};

// A gate the committer waits at until the copy thread opens it.
class Gate {
public:
    // Announces the arrival, then blocks until the gate is open. An open gate stays open, so a
    // later arrival passes at once.
    void reach()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_ = true;
        // Both sides wait on the same condition variable, each with its own flag, so all waiters
        // are woken and recheck.
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void wait_reached()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return reached_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

}  // namespace

TEST_F(BatchCommitTest, TheCommitterFlushesAndReadsBackWhileTheCopyThreadNamesAndDiscards)
{
    const std::thread::id copy_thread = std::this_thread::get_id();
    std::vector<std::thread::id> committer;
    steps.on_read_back = [&](Copy&) { committer.push_back(std::this_thread::get_id()); };
    settings.file_placed = [&](const CopiedFile& file) {
        EXPECT_EQ(std::this_thread::get_id(), copy_thread);
        placed += file.route;
    };
    BatchCommit batch(steps, settings, settings.batch_files, "D");
    for (char route = 'a'; route <= 'z'; ++route)
        batch.add(copy_of(std::string(1, route)));
    batch.commit();
    batch.flush();

    EXPECT_EQ(placed, "abcdefghijklmnopqrstuvwxyz");
    ASSERT_EQ(committer.size(), 26u);
    for (const std::thread::id& id : committer)
        EXPECT_NE(id, copy_thread);
}

// A stop while one batch commits and the next fills: what was named stays,
// the committer ends after the copy in hand, nothing more is named.
TEST_F(BatchCommitTest, AStopWhileTwoBatchesAreInHandNamesNothingMore)
{
    Gate gate;
    steps.on_read_back = [&](Copy& copy) {
        if (copy.route == "d")
            gate.reach();
    };
    auto observed = std::make_unique<ObservedThread>();
    ObservedThread& worker = *observed;
    BatchCommit batch(steps, settings, settings.batch_files, "D", std::move(observed));
    add(batch, "abcdefg");   // abc named, def committing, g filling
    gate.wait_reached();
    worker.on_wait = [&] { gate.open(); };   // opened once the stop is under way
    batch.abandon();

    EXPECT_EQ(placed, "abc");
    EXPECT_EQ(steps.settled, 7u);
    EXPECT_EQ(std::count(steps.log.begin(), steps.log.end(), "read back e"), 0);
    EXPECT_EQ(std::count(steps.log.begin(), steps.log.end(), "name d"), 0);
}

// ---- the read-back check ---------------------------------------------------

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
    ReadBackCheck check(settings, copy);
    check.start();
    check.read(2);
    check.read(3);
    EXPECT_EQ(check.done(), 5u);
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{0, 2, 5}));

    const std::string same = "hash of a", other = "hash of b";
    EXPECT_NO_THROW(check.finish(same));
    EXPECT_THROW(check.finish(other), CopyError);
}

TEST(ReadBackCheckTest, ACopyShorterThanTheSourceIsNotKeptWhateverItsHash)
{
    const CopierSettings settings;
    const Copy copy = copy_of("a", 5);
    ReadBackCheck check(settings, copy);
    check.start();
    check.read(4);
    const std::string same = "hash of a";
    try {
        check.finish(same);
        FAIL() << "a short copy passed";
    } catch (const CopyError& error) {
        EXPECT_STREQ(error.what(),
                     "The copy of a in NoConvert differs from the drive when read back; it was not kept.");
    }
}
