#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include "support/temporary_working_directory.h"

#include <gtest/gtest.h>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void write_file(const QString& name, const QByteArray& content)
{
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

inline QByteArray read_file(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs each case inside a fresh temporary working directory, where the
// relative settings file name resolves, and restores the old one after.
class InTemporaryWorkingDirectory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

private:
    TemporaryWorkingDirectory dir_;
};
