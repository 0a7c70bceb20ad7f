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
    EXPECT_EQ(workers_->running(), 0);
    EXPECT_EQ(hid_->enumerations(), 0);
}

TEST_F(FacadeTest, NothingAttachedGivesAnEmptyList)
{
    Velm_Tarrow facade(env_);
    facade.start();
    EXPECT_TRUE(facade.is_working());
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
    EXPECT_FALSE(unit->is_open());
    EXPECT_TRUE(facade.device_repr().isEmpty());
    EXPECT_TRUE(eventually([&] { return workers_->running() == 0; }));
}

TEST_F(FacadeTest, PassesTheSettingThrough)
{
    EXPECT_EQ(Velm_Tarrow::get_no_convert(), destination());
    const QString other = work_.path() + "/other/NoConvert";
    EXPECT_TRUE(Velm_Tarrow::set_no_convert(other));
    EXPECT_EQ(Velm_Tarrow::get_no_convert(), other);
}

}   // namespace
