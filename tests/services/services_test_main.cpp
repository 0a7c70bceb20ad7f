#include "system_services.h"

#include "platform/time_zone.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The services are started once for the whole program and stopped at its end.
class ServicesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (geteuid() == 0)
            SystemServices::set_shared(new SystemServices);
    }
    void TearDown() override
    {
        delete SystemServices::shared();
        SystemServices::set_shared(nullptr);
    }
};

}   // namespace

// Sanitizer allowances for Qt and D-Bus: tests/support/qt_core_tsan_suppressions.cpp.

// QtDBus runs its connections on a thread of the application object's.
int main(int argc, char* argv[])
{
    set_up_time_zone();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServicesEnvironment);
    return RUN_ALL_TESTS();
}
