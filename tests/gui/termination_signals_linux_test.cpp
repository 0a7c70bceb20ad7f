// Termination signals reach the window's event loop (POSIX signals; on
// Windows the console's events do, which raise() cannot send).
#include "platform/termination_signals.h"
#include "support/eventually.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

TEST(TerminationSignalsTest, EachSignalReachesTheEventLoopAsARequest)
{
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        int requests = 0;
        TerminationSignals signals_caught([&] { ++requests; });
        EXPECT_FALSE(signals_caught.requested());
        std::raise(signal_number);
        EXPECT_TRUE(signals_caught.requested()) << signal_number;
        EXPECT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return requests == 1;
        })) << signal_number;
    }
}
