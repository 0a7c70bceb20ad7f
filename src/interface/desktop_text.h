#pragma once

#include <QString>

// Text for the desktop's own surfaces (tray tool tips, notifications),
// which render anything that looks like markup as markup: names from a
// drive are made to read literally there and kept to a sane width.
namespace desktop_text {

// Names longer than this are shortened in the middle.
constexpr int NAME_CHARS = 60;

// `text` (lines separated by '\n') with control characters escaped in each
// line, and a word joiner after every
// '<' and '&', so neither Qt's rich-text guess nor a notification server's
// markup parser sees a tag or an entity; shown, it reads as typed.
QString plain(const QString& text);

// A name from a drive for a line of those surfaces: control characters
// escaped, at most `max_chars` characters, shortened in the middle with "…".
// The whole line then goes through plain().
QString name(const QString& text, int max_chars = NAME_CHARS);

}  // namespace desktop_text
