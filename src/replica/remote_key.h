#pragma once

#include <QByteArray>
#include <QString>

// The key a file of NoConvert gets at an rclone replica, from its path in
// NoConvert (bytes, '/' between names). rclone takes names as text and its
// lists as one key a line, so each name that is not valid UTF-8, or holds a
// control character (a line feed), a backslash or a '%', goes under its
// safe spelling (stored_names::safe_spelling, as on exFAT and NTFS); any
// other name is kept as it is. Distinct paths get distinct keys: a kept
// name holds no '%', a spelled one always does.
namespace remote_key {

// Whether `name` (one name of a path) is its own key.
bool keeps(const QByteArray& name);

// The key of the path `stored`.
QString of(const QByteArray& stored);

}  // namespace remote_key
