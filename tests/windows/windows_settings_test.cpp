// The settings file with the paths the folder chooser gives on Windows: a
// drive letter, '/' separators, names outside ASCII.
#include "no_convert_dir.h"
#include "support/temporary_working_directory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

namespace {

struct WindowsPath {
    const char* name;
    const char* relative;   // below the working directory, '/'-separated, UTF-8
};

void PrintTo(const WindowsPath& path, std::ostream* out)
{
    *out << path.name;
}

class WindowsSettingsTest : public ::testing::TestWithParam<WindowsPath> {
protected:
    TemporaryWorkingDirectory work_;
};

TEST_P(WindowsSettingsTest, StoresTheFolderAndReadsTheSamePathBack)
{
    ASSERT_TRUE(work_.isValid());
    // An absolute path with its drive letter, as the chooser returns it.
    const QString folder = QDir(work_.path()).absoluteFilePath(QString::fromUtf8(GetParam().relative));
    ASSERT_EQ(folder.at(1), QLatin1Char(':')) << folder.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    ASSERT_TRUE(NoConvertDir::set_no_convert(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(NoConvertDir::get_no_convert(), folder);
}

// A backup disk's folder that is not there: nothing is made in its place.
TEST(WindowsSettingsFolder, OnlyTheLastFolderIsCreatedInsideAnExistingParent)
{
    TemporaryWorkingDirectory work;
    ASSERT_TRUE(work.isValid());
    const QString missing = QDir(work.path()).absoluteFilePath(QStringLiteral("backup/NoConvert"));
    EXPECT_FALSE(NoConvertDir::set_no_convert(missing));
    EXPECT_FALSE(QFileInfo::exists(QDir(work.path()).absoluteFilePath(QStringLiteral("backup"))));
    const QString direct = QDir(work.path()).absoluteFilePath(QStringLiteral("NoConvert"));
    EXPECT_TRUE(NoConvertDir::set_no_convert(direct));
    EXPECT_TRUE(QFileInfo(direct).isDir());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WindowsSettingsTest,
    ::testing::Values(WindowsPath{"plain", "Zendra/NoConvert"},
                      WindowsPath{"cyrillic_and_spaces", "Папка с данными/NoConvert"},
                      WindowsPath{"ampersand_and_apostrophe", "a&b's/NoConvert"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
