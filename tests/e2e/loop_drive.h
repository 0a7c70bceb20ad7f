#pragma once

#include <QString>
#include <QStringList>

// An ext4 image built from a folder, attached to a loop device and mounted
// on demand. Unmounts and detaches itself when destroyed.
class LoopDrive {
public:
    LoopDrive(QString image, QString mount_point);
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    // Each returns an empty text on success, else what went wrong.
    QString build(const QString& tree);
    QString attach();
    QString mount();
    QString unmount();

    // Kernel name of the loop device, e.g. "loop3".
    QString block_name() const;
    QString root() const { return mount_point_ + '/'; }

    // Runs a tool to its end: an empty text on success, else what went
    // wrong; `output` gets its standard output, trimmed.
    static QString run(const QString& program, const QStringList& arguments,
                       QString* output = nullptr);

private:

    QString image_;
    QString mount_point_;
    QString device_;
    bool mounted_ = false;
};
