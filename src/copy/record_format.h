#pragma once

#include "copy/file_copier.h"

#include <QByteArray>

// The form of an offload record's text, written by OffloadRecord and read
// by RecordIndex: what a drive supplies (its label, UUID, mount point and
// file names) is always escaped, so no drive can add a line, a column or a
// header of its own; a reader takes only lines of exactly this form.
namespace record_format {

const QByteArray FIRST_LINE = "Velm Tarrow offload record";
const QByteArray FILES_LINE = "files (what happened, size, modified, SHA-256, path in NoConvert, "
                              "path on the drive where it differs):";
// The last line of a record whose insertion did not finish (a crash).
const QByteArray UNFINISHED = "result: unfinished (the program ended before this insertion did)";
const QByteArray ENDED = "ended: ";

// Header lines, in the order written; the optional ones may be absent.
struct HeaderKey {
    const char* key;   // with its ": "
    bool required;
};
constexpr HeaderKey HEADER[] = {{"drive: ", true},      {"label: ", false},   {"uuid: ", false},
                                {"no-convert: ", true}, {"journal: ", false}, {"started: ", true},
                                {"read-back: ", true}};

// A file's line: its first column. "naming" lines list a batch of copies
// before any of them is named; the same files follow as copied lines once
// they are. Only copied and present lines say a file stands in NoConvert.
const QByteArray NAMING = "naming";
const QByteArray UNREADABLE = "unreadable";
// After a file's line, where its key at an rclone replica is not its path
// in NoConvert: "remote-key", the path, the key (a name beside another at
// the replica is in the replica queue only).
const QByteArray REMOTE_KEY = "remote-key";

// What happened to a file, as its line and the catalog say it.
QByteArray outcome_word(CopiedFile::Outcome outcome);
CopiedFile::Outcome outcome_of(const QByteArray& word);

// A field as written: a backslash, a tab, a line feed and a carriage
// return as "\\", "\t", "\n", "\r", any other control character as "\xHH".
// `was_escaped` tells whether anything was.
QByteArray escaped(const QByteArray& text, bool& was_escaped);
QByteArray escaped(const QByteArray& text);
// The field back; nothing when it is not of the form `escaped` writes.
bool unescape(const QByteArray& field, QByteArray& text);

}  // namespace record_format
