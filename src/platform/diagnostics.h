#pragma once

#include <QString>
#include <QStringList>

// The program's one way of telling what went wrong: single plain lines on
// standard output. Names that come from a drive may hold line breaks or
// other control characters; they are escaped so a line stays one line.
namespace diagnostics {

// `text` with control characters (C0, DEL, C1, line and paragraph
// separators) written as \n, \r, \t or \u{XXXX}.
QString escaped(const QString& text);

// Prints `line`, escaped, as one line on standard output and flushes it.
// Safe from any thread; lines from different threads never interleave.
// While a LineCapture lives on the calling thread, the line also goes to it.
void print_line(const QString& line);

// Collects the lines that its own thread prints while it lives, so the
// window can show why a call it made failed. Captures nest; each thread
// sees only its own, so no lock is needed.
class LineCapture {
public:
    LineCapture();
    ~LineCapture();
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    // The lines printed so far, escaped as printed.
    const QStringList& lines() const { return lines_; }
    // The last of them, or empty text.
    QString last_line() const { return lines_.isEmpty() ? QString() : lines_.last(); }

private:
    friend void print_line(const QString& line);
    LineCapture* const outer_;
    QStringList lines_;
};

}  // namespace diagnostics
