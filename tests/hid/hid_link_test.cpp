/*
 * Drives a HID link over a fake device that records the reports it accepts and can be told to
 * refuse opens or to fail writes and closes. Opening sends a fixed start-up sequence, an LED
 * command sends its own report and then a prepare report, and blinking does the same from a thread
 * counted by the fixture's workers. The tests compare the recorded bytes with the lines named in
 * report_text and tell errors apart by type. The threaded tests hold a write open or keep senders
 * busy to pin down what close() waits for.
 */
#include "device/hid_device/hid_device_interface.h"
#include "hid/report_text.h"
#include "platform/fake/fake_hid_facility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>
#include <tuple>

using namespace report_text;
using Failure = FakeHidDevice::Failure;

// Readable names for the failure kind in test names and messages.
void PrintTo(Failure kind, std::ostream* os)
{
    *os << (kind == Failure::DeviceAccess ? "DeviceAccess" : "Runtime");
}

namespace {

constexpr const char* PATH = "/dev/hidraw7";

class HidLinkTest : public ::testing::Test {
protected:
    // The start-up reports go out during this call, so a test arranges refusals, write failures
    // and timing changes first.
    std::shared_ptr<HID_DeviceInterface> open_link()
    {
        return HID_DeviceInterface::open(device_, timing_, workers_);
    }

    std::vector<std::string> sent() const { return hex(device_->reports()); }

    // Makes the write after the first `count` successful ones fail.
    void fail_write_after(std::size_t count, Failure kind)
    {
        // No earlier write exists to arm the failure from, so it is armed at once.
        if (count == 0) {
            device_->fail_next_writes(1, kind);
            return;
        }
        // Shared, because the hook outlives this call and copies of it must count together. With
        // count 3 the third write arms the failure and the fourth one fails; later writes pass the
        // equality test by, so it is armed once.
        auto written = std::make_shared<std::size_t>(0);
        device_->set_on_write([this, written, count, kind](const HidReport&) {
            if (++*written == count)
                device_->fail_next_writes(1, kind);
        });
    }

    WorkerThreads workers_;   // destroyed last: waits for blink threads
    Timing timing_ = Timing::scaled_to(std::chrono::milliseconds(20));
    FakeHidFacility facility_;
    // Declared after facility_, since members are initialized in declaration order and this one is
    // made by it.
    std::shared_ptr<FakeHidDevice> device_ = facility_.attach(PATH);
};

TEST_F(HidLinkTest, NewLinkSendsTheStartUpSequenceAndStaysOpen)
{
    testing::internal::CaptureStdout();
    auto link = open_link();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sent(), START_UP);
    EXPECT_TRUE(link->is_opened());
    EXPECT_TRUE(device_->is_open());
    EXPECT_EQ(device_->open_calls(), 1);
}

TEST_F(HidLinkTest, RefusedFirstOpenIsRetriedOnceWithOneLine)
{
    device_->refuse_next_opens(1);
    testing::internal::CaptureStdout();
    auto link = open_link();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Close and Reopen.\n");
    EXPECT_EQ(device_->open_calls(), 2);
    EXPECT_EQ(sent(), START_UP);
    // Drops the start-up lines, so the comparison below sees just the command's two reports.
    device_->clear_reports();
    link->green_led();
    EXPECT_EQ(sent(), (std::vector<std::string>{GREEN, PREPARE}));
}

TEST_F(HidLinkTest, SecondRefusalGoesToTheCaller)
{
    // Two refusals use up the first open and its single retry: the line is still printed once and
    // no third open is tried.
    device_->refuse_next_opens(2);
    testing::internal::CaptureStdout();
    EXPECT_THROW(open_link(), DeviceAccessError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Close and Reopen.\n");
    EXPECT_EQ(device_->open_calls(), 2);
    EXPECT_TRUE(device_->reports().empty());
    EXPECT_FALSE(device_->is_open());
}

// A start-up report that fails closes the device and reaches the caller
// with its own failure kind.
class StartUpFailureTest : public HidLinkTest,
                           public ::testing::WithParamInterface<std::tuple<int, Failure>> {};

TEST_P(StartUpFailureTest, ClosesTheDeviceAndThrows)
{
    // The first value is how many reports get through before the failure. With 3, the fourth write
    // fails and the device has recorded PREPARE, OFF, PREPARE, the first three lines of START_UP.
    const auto [failing, kind] = GetParam();
    fail_write_after(failing, kind);
    if (kind == Failure::DeviceAccess)
        EXPECT_THROW(open_link(), DeviceAccessError);
    else
        EXPECT_THROW(open_link(), HidRuntimeError);
    EXPECT_FALSE(device_->is_open());
    EXPECT_EQ(sent(), std::vector<std::string>(START_UP.begin(), START_UP.begin() + failing));
}

// Range leaves out its upper end, so 0 to 6 puts the failure on each of the seven start-up
// reports, with both kinds. A longer START_UP needs a higher bound here.
INSTANTIATE_TEST_SUITE_P(EveryStartUpReport, StartUpFailureTest,
                         ::testing::Combine(::testing::Range(0, 7),
                                            ::testing::Values(Failure::DeviceAccess,
                                                              Failure::Runtime)));

// An LED command and the report it must send ahead of PREPARE. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits or underscores.
struct LedCase {
    const char* name;
    std::function<void(HID_DeviceInterface&)> command;
    std::string report;
};

void PrintTo(const LedCase& c, std::ostream* os)
{
    *os << c.name;
}

class LedCommandTest : public HidLinkTest, public ::testing::WithParamInterface<LedCase> {};

TEST_P(LedCommandTest, SendsTheCommandThenPrepare)
{
    auto link = open_link();
    device_->clear_reports();
    GetParam().command(*link);
    EXPECT_EQ(sent(), (std::vector<std::string>{GetParam().report, PREPARE}));
}

TEST_P(LedCommandTest, FailedReportGoesToTheCallerAndTheLinkStaysOpen)
{
    auto link = open_link();
    device_->clear_reports();
    // The LED report itself fails and no PREPARE follows it: both reports recorded at the end come
    // from the second command.
    device_->fail_next_writes(1, Failure::DeviceAccess);
    EXPECT_THROW(GetParam().command(*link), DeviceAccessError);
    EXPECT_TRUE(link->is_opened());
    GetParam().command(*link);
    EXPECT_EQ(sent(), (std::vector<std::string>{GetParam().report, PREPARE}));
}

TEST_P(LedCommandTest, AfterCloseFailsWithoutSending)
{
    auto link = open_link();
    device_->clear_reports();
    link->close();
    EXPECT_THROW(GetParam().command(*link), DeviceAccessError);
    EXPECT_TRUE(device_->reports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Leds, LedCommandTest,
    ::testing::Values(LedCase{"green", [](HID_DeviceInterface& l) { l.green_led(); }, GREEN},
                      LedCase{"red", [](HID_DeviceInterface& l) { l.red_led(); }, RED},
                      LedCase{"off", [](HID_DeviceInterface& l) { l.leds_off(); }, OFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HidLinkTest, CloseIsIdempotentAndDestructionCloses)
{
    auto link = open_link();
    link->close();
    EXPECT_FALSE(link->is_opened());
    EXPECT_FALSE(device_->is_open());
    EXPECT_NO_THROW(link->close());

    // A second device with its own path, closed by the link's destructor without a call to
    // close().
    auto other = facility_.attach("/dev/hidraw8");
    auto second = HID_DeviceInterface::open(other, timing_, workers_);
    EXPECT_TRUE(other->is_open());
    second.reset();
    EXPECT_FALSE(other->is_open());
}

TEST_F(HidLinkTest, FailedDeviceCloseLeavesTheLinkClosedAndIsRetried)
{
    auto link = open_link();
    // The link counts as closed even though the device's close threw: commands are refused, and
    // another close() goes through.
    device_->fail_next_closes(1, Failure::Runtime);
    EXPECT_THROW(link->close(), HidRuntimeError);
    EXPECT_FALSE(link->is_opened());
    EXPECT_THROW(link->red_led(), DeviceAccessError);
    EXPECT_NO_THROW(link->close());
}

TEST_F(HidLinkTest, IsEqualComparesDevicePathsOnly)
{
    auto link = open_link();
    EXPECT_TRUE(link->is_equal(device_));
    // A different device object with the same path is equal. The next path begins with PATH, so a
    // comparison of prefixes would wrongly accept it.
    EXPECT_TRUE(link->is_equal(std::make_shared<FakeHidDevice>(PATH)));
    EXPECT_FALSE(link->is_equal(std::make_shared<FakeHidDevice>("/dev/hidraw70")));
    EXPECT_FALSE(link->is_equal(nullptr));
}

// Blinking: red first, then off, each followed by a prepare report.
std::vector<std::string> blink_pattern(std::size_t length)
{
    std::vector<std::string> pattern;
    // Odd positions hold PREPARE; even ones alternate, red at 0 and 4, off at 2 and 6. Length 5
    // gives RED, PREPARE, OFF, PREPARE, RED, so a blink cut short after an LED report can be
    // compared too.
    for (std::size_t i = 0; i < length; ++i)
        pattern.push_back(i % 2 ? PREPARE : (i % 4 == 0 ? RED : OFF));
    return pattern;
}

TEST_F(HidLinkTest, BlinkAlternatesRedAndOffUntilClosed)
{
    auto link = open_link();
    device_->clear_reports();
    link->start_blinking();
    ASSERT_TRUE(eventually([&] { return device_->reports().size() >= 8; }));
    link->close();
    // The blink thread must be gone before the reports are read, or the list could still grow.
    ASSERT_TRUE(eventually([&] { return workers_.running() == 0; }));
    const auto reports = sent();
    EXPECT_EQ(reports, blink_pattern(reports.size()));
}

TEST_F(HidLinkTest, CloseEndsTheBlinkPauseAtOnce)
{
    // Far longer than the test waits, so the thread can end in time only if close() interrupts the
    // pause.
    timing_.blink = std::chrono::minutes(10);
    auto link = open_link();
    device_->clear_reports();
    link->start_blinking();
    // A second start while blinking must not add a thread; the worker count stays at 1.
    link->start_blinking();
    EXPECT_EQ(workers_.running(), 1);
    ASSERT_TRUE(eventually([&] { return device_->reports().size() == 2; }));
    link->close();
    EXPECT_TRUE(eventually([&] { return workers_.running() == 0; }));
    EXPECT_EQ(sent(), (std::vector<std::string>{RED, PREPARE}));
}

TEST_F(HidLinkTest, UnpluggedBlinkingLinkClosesItselfAndIsReleased)
{
    // Watches the link without keeping it alive. Once the block below drops the test's own
    // pointer, the blink thread's hold is what remains.
    std::weak_ptr<HID_DeviceInterface> watched;
    {
        auto link = open_link();
        link->start_blinking();
        watched = link;
    }
    ASSERT_FALSE(watched.expired()) << "the blink thread keeps its link";
    // Seven start-up reports and two more show that blinking has begun before the device goes
    // away.
    ASSERT_TRUE(eventually([&] { return device_->reports().size() >= START_UP.size() + 2; }));
    facility_.detach(PATH);
    EXPECT_TRUE(eventually([&] { return watched.expired() && workers_.running() == 0; }));
    EXPECT_FALSE(device_->is_open());
}

TEST_F(HidLinkTest, OtherErrorWhileBlinkingPrintsOneLineAndCloses)
{
    auto link = open_link();
    // Armed after the link is open, so it hits the first blink report and not the start-up
    // sequence.
    device_->fail_next_writes(1, Failure::Runtime);
    testing::internal::CaptureStdout();
    link->start_blinking();
    // Kept in a variable and asserted later: a fatal failure here would leave stdout captured.
    const bool ended = eventually([&] { return workers_.running() == 0; });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_FALSE(link->is_opened());
    EXPECT_FALSE(device_->is_open());
}

TEST_F(HidLinkTest, CloseWaitsForTheReportInFlight)
{
    auto link = open_link();
    std::mutex m;
    std::condition_variable cv;
    bool in_write = false, release = false;
    // Holds the first write inside the device until release is set. in_write stays true, so a
    // later write, such as the prepare report, passes straight through.
    device_->set_on_write([&](const HidReport&) {
        std::unique_lock<std::mutex> lock(m);
        if (in_write)
            return;
        in_write = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    std::atomic<bool> green_failed{false};
    std::thread sender([&] {
        try {
            link->green_led();
        } catch (const DeviceAccessError&) {
            green_failed = true;   // its prepare report may come after the close
        }
    });
    {
        // Without this wait close() could win the race and there would be no report in flight.
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return in_write; });
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        link->close();
        closed = true;
    });
    // Gives close() time to go wrong. A slow machine can hide an early close here but cannot fail
    // a correct one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed) << "close went past a report in flight";
    EXPECT_TRUE(device_->is_open());
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    sender.join();
    closer.join();
    EXPECT_FALSE(device_->is_open());
    // The green report was in flight, so it counts. Its prepare report either got in before the
    // close, 7 + 2 = 9, or was refused, 7 + 1 = 8.
    EXPECT_EQ(sent().size(), START_UP.size() + (green_failed ? 1 : 2));
}

TEST_F(HidLinkTest, NoReportIsSentAfterCloseReturns)
{
    auto link = open_link();
    std::atomic<bool> unexpected{false};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&, i] {
            try {
                // The loop has no exit of its own: a sender ends when a command throws after the
                // close.
                for (;;)
                    i % 2 ? link->red_led() : link->leds_off();
            } catch (const DeviceAccessError&) {
            } catch (...) {
                unexpected = true;
            }
        });
    // Twenty reports past the start-up make sure the close lands amid traffic.
    ASSERT_TRUE(eventually([&] { return device_->reports().size() >= START_UP.size() + 20; }));
    link->close();
    // Counted before the joins, while senders may still be trying, so a report sent after the
    // close would raise the second count.
    const std::size_t at_close = device_->reports().size();
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(device_->reports().size(), at_close);
    EXPECT_FALSE(unexpected);
    EXPECT_FALSE(device_->is_open());
}

}  // namespace
