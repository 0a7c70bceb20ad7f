/*
 * Pins the default delays of Timing and checks that scaled_to puts one short step in their place.
 * The expected values are written out again here, so a changed default fails until its row is
 * changed too.
 */
#include "platform/timing.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using std::chrono::seconds;

// The program's real delays, in whole seconds.
TEST(TimingTest, DefaultsAreTheProgramsFixedDelays)
{
    const Timing timing;
    const struct {
        const char* name;
        Timing::Duration actual;
        seconds expected;
    } cases[] = {
        {"detection poll", timing.poll, seconds(2)},
        {"settle before listing partitions", timing.settle, seconds(2)},
        {"wait before the copy starts", timing.copy_wait, seconds(3)},
        {"status tick", timing.tick, seconds(1)},
        {"blink half-period", timing.blink, seconds(1)},
        {"exit wait", timing.exit_wait, seconds(2)},
        {"first mount retry", timing.mount_retry, seconds(2)},
        {"longest mount retry", timing.mount_retry_most, seconds(32)},
        {"UDisks2 call", timing.bus_call, seconds(3)},
        {"stopped copy letting go at quit", timing.copy_stop, seconds(5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(TimingTest, ScaledTimingShortensEveryDelay)
{
    // The step is five ticks of Timing::Duration, whatever its unit. The first and the longest
    // mount retry both become this step, so the range from 2 to 32 seconds shrinks to a single
    // value.
    const Timing::Duration step(5);
    const Timing timing = Timing::scaled_to(step);
    for (Timing::Duration d : {timing.poll, timing.settle, timing.copy_wait, timing.tick,
                               timing.blink, timing.exit_wait, timing.mount_retry,
                               timing.mount_retry_most})
        EXPECT_EQ(d, step);
}

}   // namespace
