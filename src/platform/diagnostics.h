#pragma once

#include <QString>

// The program's one way of telling what went wrong: single plain lines on
// standard output. Names that come from a drive may hold line breaks or
// other control characters; they are escaped so a line stays one line.
namespace diagnostics {

// `text` with control characters (C0, DEL, C1, line and paragraph
// separators) written as \n, \r, \t or \u{XXXX}.
QString escaped(const QString& text);

// Prints `line`, escaped, as one line on standard output and flushes it.
// Safe from any thread; lines from different threads never interleave.
void print_line(const QString& line);

}  // namespace diagnostics
