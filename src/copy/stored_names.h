#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Names any destination can hold. A drive (ext4) may name a file with any
// bytes but '/' and NUL; exFAT, NTFS and SMB shares refuse the characters
// : ? \ * " < > |, control characters, names ending in a dot or a space,
// bytes that are not valid in their encoding, and names past their length.
// Such a file is stored under a safe spelling, and the record and the
// catalog list its path on the drive beside it.
//
// The safe spelling, reversible:
//   - '%' and every refused byte become "%HH" (two capital hexadecimal
//     digits): a forbidden character, a control character, a byte that is
//     not part of a valid UTF-8 character, and a dot or space ending the
//     name ("a:b.mp4" is stored as "a%3Ab.mp4");
//   - a name still longer than SAFE_BYTES keeps its extension (up to
//     MAX_EXTENSION bytes of it), its stem is cut at a character's boundary
//     and "~" and 8 hexadecimal digits of the SHA-256 of the drive name are
//     put before the extension, so two long names cut alike stay apart.
//     The record gives the whole drive name.
// SAFE_BYTES leaves room for a beside number up to " (10000)" in 255 bytes.
namespace stored_names {

constexpr std::size_t NAME_BYTES = 255;
constexpr std::size_t SAFE_BYTES = NAME_BYTES - 8;
constexpr std::size_t MAX_EXTENSION = 32;

// A name every destination in use holds as it is: printable ASCII but the
// forbidden characters, not ending in a dot or a space, within SAFE_BYTES,
// not the name of a device under Windows' rules ("CON", "aux.txt").
// Any other name is asked of the destination.
bool is_plain(const std::string& name);

// The safe spelling of `name` (itself when nothing needs escaping and it
// fits).
std::string safe_spelling(const std::string& name);

// The drive name from a safe spelling that was not shortened.
std::string unescaped(const std::string& spelling);

// The name to store `name` under: itself when plain or when the
// destination takes it (`accepts` asks it), else its safe spelling when the
// destination takes that; empty when it takes neither.
std::string stored_spelling(const std::string& name, const std::function<bool(const std::string&)>& accepts);

}  // namespace stored_names
