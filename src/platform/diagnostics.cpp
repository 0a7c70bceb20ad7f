/*
 * Escapes a line, hands it to the captures alive on the calling thread, then writes it to standard
 * output under a lock. Captures form a per-thread stack linked through outer_, so they must be
 * destroyed in reverse order of creation, on the thread that made them.
 */
#include "platform/diagnostics.h"

#include <cstdio>
#include <mutex>

namespace diagnostics {

namespace {

thread_local LineCapture* innermost_capture = nullptr;

bool is_control(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

QString escape_sequence(char16_t c)
{
    switch (c) {
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    case u'\t':
        return QStringLiteral("\\t");
    default:
        return QStringLiteral("\\u{%1}").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0'));
    }
}

}  // namespace

QString escaped(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (is_control(c))
            out += escape_sequence(c);
        else
            out += ch;
    }
    return out;
}

void print_line(const QString& line)
{
    static std::mutex output_mutex;
    const QString text = escaped(line);
    for (LineCapture* capture = innermost_capture; capture; capture = capture->outer_)
        capture->lines_.append(text);
    // The newline joins the buffer first, so a single fwrite carries the whole line.
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::lock_guard<std::mutex> lock(output_mutex);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

LineCapture::LineCapture() : outer_(innermost_capture)
{
    innermost_capture = this;
}

LineCapture::~LineCapture()
{
    innermost_capture = outer_;
}

}  // namespace diagnostics
