/*
 * Makes text literal and short for tray tool tips and notifications: name() escapes before it
 * shortens, plain() escapes line by line and breaks up markup.
 */
#include "desktop_text.h"

#include "platform/diagnostics.h"

namespace desktop_text {

namespace {

const QChar WORD_JOINER(0x2060);

QString shortened(const QString& text, int max_chars)
{
    if (text.size() <= max_chars)
        return text;
    // With max_chars 60, 59 are kept, 30 from the start and 29 from the end; the ellipsis makes
    // 60.
    const int kept = qMax(max_chars - 1, 2);
    return text.left(kept - kept / 2) + QChar(0x2026) + text.right(kept / 2);
}

QString with_joiners(const QString& text)
{
    QString result;
    for (const QChar c : text) {
        result += c;
        if (c == QLatin1Char('<') || c == QLatin1Char('&'))
            result += WORD_JOINER;
    }
    return result;
}

}  // namespace

QString plain(const QString& text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = with_joiners(diagnostics::escaped(line));
    return lines.join(QLatin1Char('\n'));
}

QString name(const QString& text, int max_chars)
{
    return shortened(diagnostics::escaped(text), max_chars);
}

}  // namespace desktop_text
