#include "system_services.h"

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

#if defined(__SANITIZE_THREAD__)
// Qt's own libraries are not built for ThreadSanitizer (see the window
// tests' main); this project's code stays fully checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5DBus.so.5\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// Qt's D-Bus connections leave their objects to the process's end.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5DBus.so.5\n"
           "leak:libdbus-1.so.3\n"
           "leak:libQt5Core.so.5\n";
}
#endif

// QtDBus runs its connections on a thread of the application object's.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new ServicesEnvironment);
    return RUN_ALL_TESTS();
}
