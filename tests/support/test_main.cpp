#include "platform/time_zone.h"

#include <gtest/gtest.h>

// The main of every test program without one of its own: the process is
// set up as the program's main sets it up, before any test starts a thread.
int main(int argc, char** argv)
{
    set_up_time_zone();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
