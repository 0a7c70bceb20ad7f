/*
 * Turns a drive file's name into one the destination accepts, and an unshortened spelling back
 * into the name. stored_spelling() tries the name itself first and falls back on safe_spelling(),
 * which escapes byte by byte and then shortens a result over SAFE_BYTES with a hash tag. Nothing
 * here touches a disk: whether a name that is not plain will do is asked through the caller's
 * `accepts`. No state is kept between calls.
 */
#include "copy/stored_names.h"

#include "copy/sha256.h"

#include <cstdio>
#include <cstring>

namespace stored_names {

namespace {

bool is_forbidden(unsigned char c)
{
    // NUL is caught by the first test; strchr would otherwise find it as the list's terminator.
    return c < 0x20 || c == 0x7F || std::strchr(":?\\*\"<>|", c) != nullptr;
}

// The length of the valid UTF-8 character at `at`, or 0.
std::size_t utf8_length(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = 0;
    unsigned lowest = 0;
    if (first < 0x80)
        return 1;
    if (first >= 0xC2 && first <= 0xDF)
        length = 2, lowest = 0x80;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3, lowest = 0x800;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4, lowest = 0x10000;
    else
        return 0;
    if (at + length > text.size())
        return 0;
    // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    unsigned value = first & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // `lowest` refuses overlong forms: E0 80 80 decodes to 0, below 0x800, so it counts as
    // invalid.
    return value >= lowest && value <= 0x10FFFF && !surrogate ? length : 0;
}

std::string percent(unsigned char c)
{
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", c);
    return text;
}

std::string escaped(const std::string& name)
{
    std::size_t keep = name.size();   // dots and spaces from here on end the name
    while (keep > 0 && (name[keep - 1] == '.' || name[keep - 1] == ' '))
        --keep;
    std::string out;
    for (std::size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        const std::size_t length = utf8_length(name, at);
        // '%' is escaped too, so every '%' in the result starts an escape: "50%41" becomes
        // "50%2541" and reads back unchanged. An invalid byte is escaped alone, and decoding
        // resumes at the next byte.
        if (at >= keep || c == '%' || is_forbidden(c) || length == 0) {
            out += percent(c);
            ++at;
            continue;
        }
        out.append(name, at, length);
        at += length;
    }
    return out;
}

// Cut at the last character boundary at or before `bytes`.
std::string cut(const std::string& text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character, so it moves back.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string shortened(const std::string& spelling, const std::string& name)
{
    std::size_t dot = spelling.rfind('.');
    // A leading dot starts no extension, and the length compared includes the dot. Without an
    // extension, the tag ends the name.
    if (dot == std::string::npos || dot == 0 || spelling.size() - dot > MAX_EXTENSION)
        dot = spelling.size();
    const std::string extension = spelling.substr(dot);
    Sha256 hash;
    // Hashes the drive name, not its spelling. The tag takes 9 bytes, so with ".mp4" the stem may
    // have 247 - 9 - 4 = 234.
    hash.add(name.data(), name.size());
    const std::string tag = "~" + hash.finish().substr(0, 8);
    // Never cut through an escape's three characters.
    std::string stem = cut(spelling.substr(0, dot), SAFE_BYTES - tag.size() - extension.size());
    // A stem ending in "%3" has its last '%' 2 bytes from the end, so that partial escape is
    // dropped; a whole "%3A" stays.
    const std::size_t percent_at = stem.rfind('%');
    if (percent_at != std::string::npos && stem.size() - percent_at < 3)
        stem.resize(percent_at);
    return stem + tag + extension;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Capitals only, as percent() writes them: "%3a" is no escape and is left as it stands.
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension: names
// of devices under Windows' rules, which NTFS-3G with them refuses too.
bool is_device_name(const std::string& name)
{
    // Only the part before the first dot counts, so "nul.tar.gz" is a device name as well.
    std::string stem = name.substr(0, name.find('.'));
    for (char& c : stem)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0)
        && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

bool is_plain(const std::string& name)
{
    // The empty test must come first: back() needs at least one character.
    if (name.empty() || name.size() > SAFE_BYTES || name.back() == '.' || name.back() == ' '
        || is_device_name(name))
        return false;
    for (const char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || is_forbidden(byte))
            return false;
    }
    return true;
}

std::string safe_spelling(const std::string& name)
{
    const std::string spelling = escaped(name);
    // The length is measured after escaping, since each escaped byte grows to three.
    return spelling.size() <= SAFE_BYTES ? spelling : shortened(spelling, name);
}

std::string unescaped(const std::string& spelling)
{
    std::string name;
    for (std::size_t at = 0; at < spelling.size(); ++at) {
        if (spelling[at] == '%' && at + 2 < spelling.size() && hex_value(spelling[at + 1]) >= 0
            && hex_value(spelling[at + 2]) >= 0) {
            // "%3A" gives 3 * 16 + 10 = 58, the colon.
            name += static_cast<char>(hex_value(spelling[at + 1]) * 16 + hex_value(spelling[at + 2]));
            at += 2;
            continue;
        }
        name += spelling[at];
    }
    return name;
}

std::string stored_spelling(const std::string& name, const std::function<bool(const std::string&)>& accepts)
{
    // A plain name is returned without calling `accepts`.
    if (is_plain(name) || accepts(name))
        return name;
    const std::string safe = safe_spelling(name);
    // When escaping changed nothing, the destination has already refused this very name and is not
    // asked again.
    if (safe != name && accepts(safe))
        return safe;
    return {};
}

}  // namespace stored_names
