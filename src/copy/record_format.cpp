/*
 * Turns the bytes a drive supplies into one field of a record line and back, and maps copy
 * outcomes to the words a record carries. Both directions share needs_escape(), so a byte that
 * escaped() rewrites is one that unescape() refuses to see raw.
 */
#include "copy/record_format.h"

namespace record_format {

namespace {

bool needs_escape(char c)
{
    // Compared unsigned: where char is signed, a UTF-8 byte such as 0xC3 would be negative, count
    // as below 0x20 and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    return c == '\\' || byte < 0x20 || byte == 0x7f;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

QByteArray escaped(const QByteArray& text, bool& was_escaped)
{
    was_escaped = false;
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (!needs_escape(c)) {
            out += c;
            continue;
        }
        was_escaped = true;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            // Padded because unescape() reads exactly two digits: byte 0x01 becomes \x01, not \x1.
            out += "\\x" + QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
        }
    }
    return out;
}

QByteArray escaped(const QByteArray& text)
{
    bool ignored = false;
    return escaped(text, ignored);
}

// On false, `text` holds what was decoded before the bad byte, so callers must not use it.
bool unescape(const QByteArray& field, QByteArray& text)
{
    text.clear();
    for (int i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '\\') {
            if (needs_escape(c))
                return false;
            text += c;
            continue;
        }
        if (++i >= field.size())
            return false;
        switch (field[i]) {
        case '\\': text += '\\'; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 'x': {
            // A missing digit counts as a bad one, and so does an upper-case one. \x1b gives 1 *
            // 16 + 11 = 27.
            const int high = i + 1 < field.size() ? hex_value(field[i + 1]) : -1;
            const int low = i + 2 < field.size() ? hex_value(field[i + 2]) : -1;
            if (high < 0 || low < 0)
                return false;
            text += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

QByteArray outcome_word(CopiedFile::Outcome outcome)
{
    switch (outcome) {
    case CopiedFile::Outcome::copied_and_verified:
        return "copied-and-verified";
    case CopiedFile::Outcome::copied:
        return "copied-not-read-back";
    case CopiedFile::Outcome::present:
        break;
    }
    return "present";
}

CopiedFile::Outcome outcome_of(const QByteArray& word)
{
    if (word == outcome_word(CopiedFile::Outcome::copied_and_verified))
        return CopiedFile::Outcome::copied_and_verified;
    if (word == outcome_word(CopiedFile::Outcome::copied))
        return CopiedFile::Outcome::copied;
    // Any unknown word lands here too, so a caller that must tell them apart checks the word
    // first.
    return CopiedFile::Outcome::present;
}

}  // namespace record_format
