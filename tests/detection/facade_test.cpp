/*
 * Drives Velm_Tarrow through start(), device_repr() and close() on the fixture's fake environment,
 * and checks that closing ends its workers. These tests do not use the fixture's own list, so
 * TearDown() has no list to close and just waits for the workers; each test that starts a facade
 * closes it itself.
 */
#include "detection_fixture.h"
#include "velm_tarrow.h"

namespace {

using FacadeTest = DetectionFixture;

TEST_F(FacadeTest, CloseWithoutStartClosesNothing)
{
    Velm_Tarrow facade(env_);
    EXPECT_FALSE(facade.is_working());
    facade.close();
    EXPECT_FALSE(facade.is_working());
    // No worker and no enumeration: neither building the facade nor closing it sets the detection
    // loop going.
    EXPECT_EQ(workers_->running(), 0);
    EXPECT_EQ(hid_->enumerations(), 0);
}

TEST_F(FacadeTest, NothingAttachedGivesAnEmptyList)
{
    Velm_Tarrow facade(env_);
    facade.start();
    EXPECT_TRUE(facade.is_working());
    // Two enumerations show that the loop has really looked, so the empty list is a result and not
    // just the state before the first pass.
    ASSERT_TRUE(eventually([&] { return hid_->enumerations() >= 2; }));
    EXPECT_TRUE(facade.device_repr().isEmpty());
    facade.close();
    EXPECT_FALSE(facade.is_working());
    EXPECT_TRUE(eventually([&] { return workers_->running() == 0; }));
}

TEST_F(FacadeTest, ServesAUnitAndCloseEndsEveryWorker)
{
    const QString root = make_drive("unit", 40);
    partitions_->set_partitions({{root, "EXT4"}});
    auto unit = hid_->attach("/dev/hidraw0");
    Velm_Tarrow facade(env_);
    facade.start();
    ASSERT_TRUE(eventually([&] {
        const StatusList rows = facade.device_repr();
        return rows.size() == 1 && rows.front().key == root;
    }));
    facade.close();
    // Checked straight after close(), which must have shut the link before returning; the threads
    // may take a little longer and are polled.
    EXPECT_FALSE(unit->is_open());
    EXPECT_TRUE(facade.device_repr().isEmpty());
    EXPECT_TRUE(eventually([&] { return workers_->running() == 0; }));
}

// The wait applies to a facade that was never started too, so both cases expect the same delay.
struct ExitWaitCase {
    const char* name;
    bool started;
    friend void PrintTo(const ExitWaitCase& c, std::ostream* out) { *out << c.name; }
};

class ExitWaitTest : public FacadeTest, public ::testing::WithParamInterface<ExitWaitCase> {};

// The exit waits timing.exit_wait before closing anything (a short one here).
TEST_P(ExitWaitTest, CloseWaitsTheExitWaitFirst)
{
    // Set before the facade is built, because the facade receives env_ in its constructor.
    env_.timing.exit_wait = std::chrono::milliseconds(100);
    partitions_->set_partitions({{make_drive("unit"), "EXT4"}});
    auto unit = hid_->attach("/dev/hidraw0");
    Velm_Tarrow facade(env_);
    if (GetParam().started) {
        facade.start();
        ASSERT_TRUE(eventually([&] { return !facade.device_repr().isEmpty(); }));
    }
    const auto before = std::chrono::steady_clock::now();
    facade.close();
    // Only the lower bound is tested; how much longer close() takes depends on the machine's load.
    EXPECT_GE(std::chrono::steady_clock::now() - before, env_.timing.exit_wait);
    EXPECT_FALSE(unit->is_open());
}

INSTANTIATE_TEST_SUITE_P(Facades, ExitWaitTest,
                         ::testing::Values(ExitWaitCase{"started", true},
                                           ExitWaitCase{"never_started", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FacadeTest, PassesTheSettingThrough)
{
    EXPECT_EQ(Velm_Tarrow::get_no_convert(), destination());
    const QString other = work_.path() + "/other/NoConvert";
    // Creates the parent folder only; the setting is accepted although NoConvert itself has not
    // been made there.
    ASSERT_TRUE(QDir().mkpath(work_.path() + "/other"));
    EXPECT_TRUE(Velm_Tarrow::set_no_convert(other));
    EXPECT_EQ(Velm_Tarrow::get_no_convert(), other);
}

}   // namespace
