/*
 * Checks how the release option is read from settings XML and how it shares conf.xml with the
 * stored folder. The first test hands strings straight to the parser and touches no file. The
 * second alternates the two setters, each of which has to rewrite the file without losing the
 * other's value.
 */
#include "no_convert_dir.h"
#include "working_directory.h"

#include <gtest/gtest.h>

namespace {

TEST(ReleaseDriveOption, ReadFromTheRootsChildren)
{
    // Spaces around the 0 are ignored, and an element nested inside path does not count, so the
    // fifth case stays true.
    const struct {
        const char* content;
        bool release;
    } cases[] = {
        {"<data><path>D:/NoConvert</path></data>", true},   // on unless turned off
        {"<data><path>D:/NoConvert</path><release_drive>0</release_drive></data>", false},
        {"<data><path>D:/NoConvert</path><release_drive>1</release_drive></data>", true},
        {"<data><path>D:/NoConvert</path><release_drive> 0 </release_drive></data>", false},
        {"<data><path>D:/NoConvert<release_drive>0</release_drive></path></data>", true},
        {"not xml", true},
        {"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NoConvertDir::release_drive_from_xml(c.content), c.release) << c.content;
}

TEST_F(InTemporaryWorkingDirectory, ReleaseOptionAndFolderKeepEachOther)
{
    EXPECT_TRUE(NoConvertDir::get_release_drive()) << "on by default, without conf.xml";
    // set_no_convert wants the parent to exist, so a and b are made first.
    ASSERT_TRUE(QDir().mkpath("a") && QDir().mkpath("b"));
    ASSERT_TRUE(NoConvertDir::set_no_convert("a/NoConvert"));
    ASSERT_TRUE(NoConvertDir::set_release_drive(false));
    EXPECT_FALSE(NoConvertDir::get_release_drive());
    EXPECT_EQ(NoConvertDir::get_no_convert(), QString("a/NoConvert"));

    ASSERT_TRUE(NoConvertDir::set_no_convert("b/NoConvert"));
    EXPECT_FALSE(NoConvertDir::get_release_drive()) << "storing the folder keeps the option";
    EXPECT_EQ(read_file(NoConvertDir::default_way),
              QByteArray("<data><path>b/NoConvert</path><release_drive>0</release_drive></data>"));

    ASSERT_TRUE(NoConvertDir::set_release_drive(true));
    EXPECT_EQ(read_file(NoConvertDir::default_way), QByteArray("<data><path>b/NoConvert</path></data>"))
        << "the default writes the file as before the option existed";
}

}   // namespace
