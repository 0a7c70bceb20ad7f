#include "copy/copy_policy.h"

#include "copy/sha256.h"

namespace copy_policy {

namespace {

using Unit = NameLimit::Unit;

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How many bytes a UTF-8 character starting with `first` has.
std::size_t told_bytes(unsigned char first)
{
    if (first >= 0xF0 && first < 0xF8)
        return 4;
    if (first >= 0xE0)
        return first < 0xF0 ? 3 : 1;
    return first >= 0xC0 ? 2 : 1;
}

// The bytes of the character at `at`: as many as its first byte tells,
// while continuation bytes follow (a stray byte is a character of its own).
std::size_t character_bytes(const std::string& text, std::size_t at)
{
    const std::size_t told = told_bytes(static_cast<unsigned char>(text[at]));
    std::size_t end = at + 1;
    while (end < text.size() && end - at < told && is_continuation(text[end]))
        ++end;
    return end - at;
}

// One character's length: four bytes are a surrogate pair in UTF-16.
std::size_t character_length(std::size_t bytes, Unit unit)
{
    if (unit == Unit::utf8_byte)
        return bytes;
    return bytes == 4 ? 2 : 1;
}

// The longest start of `text` of at most `room` units that ends at a
// character's boundary; its first character at least when `keep_one`.
std::string start_within(const std::string& text, std::size_t room, Unit unit, bool keep_one)
{
    std::size_t end = 0;
    std::size_t used = 0;
    while (end < text.size()) {
        const std::size_t bytes = character_bytes(text, end);
        const std::size_t length = character_length(bytes, unit);
        if (used + length > room && !(keep_one && end == 0))
            break;
        used += length;
        end += bytes;
    }
    return text.substr(0, end);
}

std::size_t room_left(std::size_t most, std::size_t used)
{
    return used < most ? most - used : 0;
}

std::string hash_mark(const std::string& name)
{
    Sha256 hash;
    hash.add(name.data(), name.size());
    return "~" + hash.finish().substr(0, 8);
}

}  // namespace

std::size_t name_length(const std::string& name, Unit unit)
{
    std::size_t length = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t bytes = character_bytes(name, at);
        length += character_length(bytes, unit);
        at += bytes;
    }
    return length;
}

std::string beside_name(const std::string& name, int number, NameLimit limit)
{
    if (number <= 1)
        return name;
    const std::string tag = " (" + std::to_string(number) + ")";
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        dot = name.size();
    const std::string stem = name.substr(0, dot);
    const std::string extension = name.substr(dot);
    const std::string whole = stem + tag + extension;
    if (name_length(whole, limit.unit) <= limit.most)
        return whole;

    const std::string mark = hash_mark(name);
    const std::size_t fixed = name_length(mark + tag, limit.unit);
    const std::string cut_stem = start_within(
        stem, room_left(limit.most, fixed + name_length(extension, limit.unit)), limit.unit, true);
    std::string cut_extension = start_within(
        extension, room_left(limit.most, fixed + name_length(cut_stem, limit.unit)), limit.unit, false);
    // A name may not end in a dot or a space on Windows.
    while (cut_extension != extension && !cut_extension.empty()
           && (cut_extension.back() == '.' || cut_extension.back() == ' '))
        cut_extension.pop_back();
    return cut_stem + mark + tag + cut_extension;
}

}  // namespace copy_policy
