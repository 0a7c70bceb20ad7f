// Runs the fuzzer's seed corpus through the same checks in every build.
#include "settings_reader_checks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

TEST(SettingsSeedCorpus, EverySeedKeepsTheReaderProperties)
{
    const QDir corpus(QStringLiteral(VELM_SETTINGS_CORPUS));
    const QStringList seeds = corpus.entryList(QDir::Files);
    // Without this, a wrong or empty corpus folder would pass with nothing checked.
    ASSERT_FALSE(seeds.isEmpty());
    for (const QString& seed : seeds) {
        QFile file(corpus.filePath(seed));
        // An unreadable seed ends the test here, while a broken property below lets the remaining
        // seeds run.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << seed.toStdString();
        const char* broken = broken_settings_property(file.readAll());
        EXPECT_EQ(broken, nullptr) << seed.toStdString() << ": " << broken;
    }
}

TEST(SettingsSeedCorpus, TheWrittenFormIsASeed)
{
    QFile file(QStringLiteral(VELM_SETTINGS_CORPUS "/written_cyrillic.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: any change to the written form fails here until the seed is changed
    // with it.
    EXPECT_EQ(file.readAll(), NoConvertDir::to_xml(QString::fromUtf8("D:/Zendra/Папка/NoConvert")));
}
