/*
 * Runs percent_of, a number out of a count as a whole percent, through a table of pairs and
 * expected results, one test per row.
 */
#include "device/copy_percent.h"

#include <gtest/gtest.h>

struct PercentCase {
    int number;
    int count;
    int percent;
};

class PercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentTest, WholeFilesTruncatedTowardZero)
{
    EXPECT_EQ(percent_of(GetParam().number, GetParam().count), GetParam().percent);
}

// The fraction is dropped, not rounded: 2 of 3 gives 66, and 999999 of 1000000 stays at 99, so 100
// appears here only where number equals count.
INSTANTIATE_TEST_SUITE_P(Files, PercentTest,
                         ::testing::Values(PercentCase{1, 4, 25}, PercentCase{2, 4, 50},
                                           PercentCase{3, 4, 75}, PercentCase{4, 4, 100},
                                           PercentCase{1, 3, 33}, PercentCase{2, 3, 66},
                                           PercentCase{3, 3, 100}, PercentCase{29, 100, 28},
                                           PercentCase{30, 100, 30}, PercentCase{2, 10, 20},
                                           PercentCase{0, 7, 0}, PercentCase{999999, 1000000, 99}));
