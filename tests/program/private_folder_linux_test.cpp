#include "platform/private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// The environment variables a case sets, restored after it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QString& value) : name_(name), had_(qEnvironmentVariableIsSet(name)),
                                                             old_(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

QString make_folder(const QString& path, mode_t mode)
{
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// Another user's own folder; only root can make one.
bool give_to_nobody(const QString& path)
{
    return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

mode_t mode_of(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

struct RuntimeCase {
    const char* name;
    // Makes the case's XDG_RUNTIME_DIR below `work` (a null text: unset);
    // false when it cannot be made here.
    std::function<bool(const QString& work, QString* runtime)> runtime;
    bool runtime_used;
};

const RuntimeCase RUNTIME_CASES[] = {
    {"private", [](const QString& w, QString* r) { *r = make_folder(w + "/run", 0700); return true; }, true},
    {"unset", [](const QString&, QString* r) { *r = QString(); return true; }, false},
    {"shared_temporary_folder", [](const QString& w, QString* r) { *r = make_folder(w + "/tmp", 01777); return true; },
     false},
    {"group_may_enter", [](const QString& w, QString* r) { *r = make_folder(w + "/run", 0750); return true; }, false},
    {"missing", [](const QString& w, QString* r) { *r = w + "/nowhere"; return true; }, false},
    {"a_link_to_a_private_folder",
     [](const QString& w, QString* r) {
         make_folder(w + "/real", 0700);
         *r = w + "/link";
         return QFile::link(w + "/real", *r);
     },
     false},
    {"another_users",
     [](const QString& w, QString* r) {
         *r = make_folder(w + "/run", 0700);
         return give_to_nobody(*r);
     },
     false},
};

void PrintTo(const RuntimeCase& c, std::ostream* out) { *out << c.name; }

class PrivateFolderTest : public ::testing::TestWithParam<RuntimeCase> {
protected:
    QTemporaryDir work_;
};

// The lock's folder is XDG_RUNTIME_DIR only when no one else can reach it;
// otherwise a folder of this user's own, made 0700 in its cache; never the
// shared temporary folder.
TEST_P(PrivateFolderTest, TheLockGoesWhereOnlyThisUserCanReach)
{
    ASSERT_TRUE(work_.isValid());
    QString runtime;
    if (!GetParam().runtime(work_.path(), &runtime))
        GTEST_SKIP() << "cannot make this case's folder here (another user's needs root)";
    ScopedVariable runtime_variable("XDG_RUNTIME_DIR", runtime);
    ScopedVariable cache_variable("XDG_CACHE_HOME", work_.path() + "/cache");

    QString why;
    const QString folder = private_folder::runtime_folder(&why);
    const QString fallback = work_.path() + "/cache/velm-tarrow-runtime";
    EXPECT_EQ(folder, GetParam().runtime_used ? runtime : fallback) << why.toStdString();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_TRUE(private_folder::is_private(folder));
}

INSTANTIATE_TEST_SUITE_P(RuntimeFolders, PrivateFolderTest, ::testing::ValuesIn(RUNTIME_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// A fallback that someone else made first, or left open, is not used: no
// lock at all (the program starts anyway) rather than one another user holds.
TEST(PrivateFolderFallback, AFallbackThatIsNotPrivateIsRefusedWithTheReason)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ScopedVariable runtime_variable("XDG_RUNTIME_DIR", QString());
    ScopedVariable cache_variable("XDG_CACHE_HOME", work.path());
    const QString fallback = work.path() + "/velm-tarrow-runtime";

    make_folder(fallback, 0755);
    QString why;
    EXPECT_EQ(private_folder::runtime_folder(&why), QString());
    EXPECT_TRUE(why.contains("open to others")) << why.toStdString();
    EXPECT_EQ(mode_of(fallback), 0755u) << "left as found";

    ::chmod(QFile::encodeName(fallback).constData(), 0700);
    if (give_to_nobody(fallback)) {
        EXPECT_EQ(private_folder::runtime_folder(&why), QString());
        EXPECT_TRUE(why.contains("belongs to user 65534")) << why.toStdString();
    }
}

}   // namespace
