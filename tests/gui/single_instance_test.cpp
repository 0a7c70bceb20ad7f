#include "program/single_instance.h"

#include "platform/diagnostics.h"
#include "support/eventually.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

#include <future>
#include <ostream>
#include <string>

using namespace std::chrono_literals;

namespace {

// Whether a lock file held by a live process can be removed here (Linux)
// or is kept while it is held open (Windows).
bool held_lock_files_are_kept()
{
    QTemporaryDir folder;
    QLockFile held(folder.filePath(QStringLiteral("probe.lock")));
    return held.tryLock(0) && !QFile::remove(folder.filePath(QStringLiteral("probe.lock")));
}

// The colon does not reach the file names: the lock and the sockets of this display are spelled
// with _7 in the tests below.
const QString DISPLAY = QStringLiteral(":7");

// Short waits: a silent holder is given up on quickly.
SingleInstance::Waits short_waits()
{
    SingleInstance::Waits waits;
    // The takeover test expects this figure in the logged line, "did not answer within 200 ms", so
    // the two change together.
    waits.answer = 200ms;
    waits.retry = 5ms;
    waits.shutdown = 60s;
    return waits;
}

}  // namespace

class SingleInstanceTest : public ::testing::Test {
protected:
    // Counts activation requests on this thread, as the window would get them.
    void count_activations(SingleInstance& instance)
    {
        // With receiver_ as context the slot runs on the thread that owns it, whichever thread
        // emits, so activations_ needs no lock.
        QObject::connect(&instance, &SingleInstance::activation_requested, &receiver_,
                         [this] { ++activations_; });
    }
    bool activated()
    {
        // A queued signal arrives only while events are processed, so each poll turns the loop
        // before it looks at the count.
        return eventually([this] {
            QCoreApplication::processEvents();
            return activations_ > 0;
        });
    }
    // Ends `instance` on this thread when it is asked to quit.
    void end_on_quit(std::unique_ptr<SingleInstance>& instance)
    {
        // The lambda refers to the caller's own unique_ptr, which must outlive the connection. It
        // is null afterwards, and that is how a test sees that the request arrived.
        QObject::connect(instance.get(), &SingleInstance::quit_requested, &receiver_,
                         [&instance] { instance.reset(); });
    }

    QTemporaryDir folder_;
    QObject receiver_;
    int activations_ = 0;
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToShowAndBacksOff)
{
    SingleInstance first(folder_.path(), DISPLAY, short_waits());
    ASSERT_TRUE(first.claim());
    count_activations(first);

    SingleInstance second(folder_.path(), DISPLAY, short_waits());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(activated());
}

TEST_F(SingleInstanceTest, TheLockIsFreeAgainOnceTheFirstHasEnded)
{
    {
        // The inner scope ends this instance, and its lock has to go with it, or the next claim
        // would fail.
        SingleInstance first(folder_.path(), DISPLAY, short_waits());
        ASSERT_TRUE(first.claim());
    }
    SingleInstance next(folder_.path(), DISPLAY, short_waits());
    EXPECT_TRUE(next.claim());
}

TEST_F(SingleInstanceTest, ALeftoverSocketFileDoesNotBlockTheFirstStart)
{
    // One of an earlier run of this very process number, one of another.
    const QStringList leftovers = {
        QStringLiteral("velm-tarrow-_7-%1.socket").arg(QCoreApplication::applicationPid()),
        QStringLiteral("velm-tarrow-_7-1.socket")};
    for (const QString& name : leftovers) {
        QFile leftover(folder_.filePath(name));
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }

    SingleInstance first(folder_.path(), DISPLAY, short_waits());
    ASSERT_TRUE(first.claim());
    // Only the other number's file must be gone: the name with this process number may be in use
    // again by the first instance.
    EXPECT_FALSE(QFile::exists(folder_.filePath(leftovers[1])));
    count_activations(first);
    SingleInstance second(folder_.path(), DISPLAY, short_waits());
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(activated());
}

TEST_F(SingleInstanceTest, SessionsWithTheirOwnFoldersOrDisplaysDoNotMeet)
{
    QTemporaryDir other;
    // The second differs from the first in the folder alone, the third in the display alone, so
    // either difference by itself must keep the locks apart while all three are held.
    SingleInstance first(folder_.path(), DISPLAY, short_waits());
    SingleInstance own_folder(other.path(), DISPLAY, short_waits());
    SingleInstance own_display(folder_.path(), QStringLiteral(":8"), short_waits());
    EXPECT_TRUE(first.claim());
    EXPECT_TRUE(own_folder.claim());
    EXPECT_TRUE(own_display.claim());
}

TEST_F(SingleInstanceTest, AStartDuringTheExitWaitsForTheEndThenRuns)
{
    auto first = std::make_unique<SingleInstance>(folder_.path(), DISPLAY, short_waits());
    ASSERT_TRUE(first->claim());
    // Set before the second start asks, so that it is told to wait instead of having the first
    // show itself.
    first->set_closing();
    count_activations(*first);

    SingleInstance second(folder_.path(), DISPLAY, short_waits());
    // Counted on the claiming thread and read on this one, hence atomic.
    std::atomic<int> notices{0};
    std::atomic<int> notices_over{0};
    second.set_wait_notice([&] { ++notices; }, [&] { ++notices_over; });
    auto claimed = std::async(std::launch::async, [&] {
        diagnostics::LineCapture lines;
        const bool ok = second.claim();
        return std::make_pair(ok, lines.lines().join('\n'));
    });
    // The first may end only after it has told the second to wait. Ended sooner, it would leave a
    // free lock and no wait to give notice of.
    ASSERT_TRUE(eventually([&] { return first->told_to_wait() == 1; }));
    first.reset();
    const auto [ok, said] = claimed.get();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(said.contains("is ending; waiting")) << said.toStdString();
    EXPECT_FALSE(said.contains("taking its lock over")) << said.toStdString();
    EXPECT_EQ(notices, 1) << "the wait is shown on screen";
    EXPECT_EQ(notices_over, 1) << "and the notice goes when it is over";
    // Deliver what is still queued first, so that a stray activation would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(activations_, 0);
}

TEST_F(SingleInstanceTest, ALockWhoseHolderDoesNotAnswerIsTakenOver)
{
    // Held, but nobody listens on the socket: a hung program.
    QLockFile silent(folder_.filePath("velm-tarrow-_7.lock"));
    ASSERT_TRUE(silent.tryLock(0));

    SingleInstance next(folder_.path(), DISPLAY, short_waits());
    diagnostics::LineCapture lines;
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(lines.lines().join('\n').contains("did not answer within 200 ms; taking its lock over"))
        << lines.lines().join('\n').toStdString();
    if (held_lock_files_are_kept()) {
        // Windows keeps a file that is held open: the hung program's lock
        // stays, and each start goes on without it, rather than not at all.
        EXPECT_TRUE(lines.last_line().contains("Single-instance lock unavailable")) << lines.last_line().toStdString();
        return;
    }
    SingleInstance third(folder_.path(), DISPLAY, short_waits());
    EXPECT_FALSE(third.claim());   // the taker now answers
}

namespace {

// Who asks the program running on DISPLAY to quit.
struct Asker {
    // GoogleTest puts this into the test's name through asker_name(), so it must be unique and
    // hold no spaces or punctuation.
    const char* name;
    QString display;
};

std::string asker_name(const ::testing::TestParamInfo<Asker>& info)
{
    return info.param.name;
}

// GoogleTest finds this beside the type and prints the name instead of the raw bytes.
void PrintTo(const Asker& asker, std::ostream* out)
{
    *out << asker.name;
}

}  // namespace

class QuitTest : public SingleInstanceTest, public ::testing::WithParamInterface<Asker> {};

TEST_P(QuitTest, AsksTheRunningOneAndReturnsOnceItHasEnded)
{
    auto running = std::make_unique<SingleInstance>(folder_.path(), DISPLAY, short_waits());
    ASSERT_TRUE(running->claim());
    end_on_quit(running);

    SingleInstance asking(folder_.path(), GetParam().display, short_waits());
    // The call waits for the holder to end, and the holder ends only when this thread processes
    // events. Made here directly, it would wait for itself.
    auto status = std::async(std::launch::async, [&] { return asking.ask_to_quit(); });
    ASSERT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        // A wait of zero only looks at the state, so the loop keeps turning.
        return status.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_EQ(status.get(), 0);
    EXPECT_EQ(running, nullptr);
}

// Without a display (a shell on a headless station) the only program
// running on any display is asked.
INSTANTIATE_TEST_SUITE_P(Askers, QuitTest,
                         ::testing::Values(Asker{"FromTheSameDisplay", DISPLAY},
                                           Asker{"WithoutADisplay", QStringLiteral("none")}),
                         asker_name);

TEST_F(SingleInstanceTest, QuitWithNoneRunningFails)
{
    SingleInstance asking(folder_.path(), DISPLAY, short_waits());
    EXPECT_EQ(asking.ask_to_quit(), 1);
}

TEST_F(SingleInstanceTest, QuitFromAnotherDisplayLeavesTheProgramAlone)
{
    SingleInstance running(folder_.path(), DISPLAY, short_waits());
    ASSERT_TRUE(running.claim());
    // A display that is named but differs gets the same status, 1, as when none runs; only the
    // asker without a display reaches across.
    SingleInstance asking(folder_.path(), QStringLiteral(":9"), short_waits());
    EXPECT_EQ(asking.ask_to_quit(), 1);
}
