#include "single_instance.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
protected:
    QTemporaryDir folder_;
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToShowAndBacksOff)
{
    SingleInstance first(folder_.path(), 5s);
    ASSERT_TRUE(first.claim());
    QSignalSpy asked(&first, &SingleInstance::activation_requested);

    SingleInstance second(folder_.path(), 5s);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(asked.count() > 0 || asked.wait(30000));
}

TEST_F(SingleInstanceTest, TheLockIsFreeAgainOnceTheFirstHasEnded)
{
    {
        SingleInstance first(folder_.path(), 5s);
        ASSERT_TRUE(first.claim());
    }
    SingleInstance next(folder_.path(), 5s);
    EXPECT_TRUE(next.claim());
}

TEST_F(SingleInstanceTest, ALeftoverSocketFileDoesNotBlockTheFirstStart)
{
    QFile leftover(folder_.filePath("velm-tarrow.socket"));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    SingleInstance first(folder_.path(), 5s);
    ASSERT_TRUE(first.claim());
    QSignalSpy asked(&first, &SingleInstance::activation_requested);
    SingleInstance second(folder_.path(), 5s);
    EXPECT_FALSE(second.claim());
    EXPECT_TRUE(asked.count() > 0 || asked.wait(30000));
}

TEST_F(SingleInstanceTest, SessionsWithTheirOwnFoldersDoNotMeet)
{
    QTemporaryDir other;
    SingleInstance first(folder_.path(), 5s);
    SingleInstance second(other.path(), 5s);
    EXPECT_TRUE(first.claim());
    EXPECT_TRUE(second.claim());
}
