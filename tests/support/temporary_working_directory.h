#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A fresh temporary folder that is the working directory for the object's
// lifetime, so the relative conf.xml of the program resolves inside it. The
// previous working directory comes back before the folder is removed.
class TemporaryWorkingDirectory {
public:
    TemporaryWorkingDirectory() : previous_(QDir::currentPath())
    {
        entered_ = dir_.isValid() && QDir::setCurrent(dir_.path());
    }
    ~TemporaryWorkingDirectory() { QDir::setCurrent(previous_); }

    TemporaryWorkingDirectory(const TemporaryWorkingDirectory&) = delete;
    TemporaryWorkingDirectory& operator=(const TemporaryWorkingDirectory&) = delete;

    // Whether the folder exists and is the working directory.
    bool isValid() const { return entered_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
    bool entered_ = false;
};
