#pragma once

#include <QByteArray>
#include <QString>

#include <map>

// An ext4 image as a unit leaves it when it loses power while recording:
// the files of `tree` stored in place, and `late` files (name -> contents)
// committed to the journal only, the file system marked as needing
// recovery. Needs root (a loop device and a mount while it is made).
// Returns an empty text on success, else what went wrong.
QString build_drive_with_journal_only(const QString& image, const QString& tree,
                                      const std::map<QString, QByteArray>& late);

// The names in the image's root folder as read without the journal
// (debugfs reads the file system as it stands on the device).
QStringList names_without_journal(const QString& image);
