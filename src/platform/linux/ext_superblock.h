#pragma once

#include <QByteArray>
#include <QString>

// What an ext2/3/4 superblock says of its journal.
enum class ExtJournal {
    clean,            // no journal, or nothing left in it to replay
    needs_recovery,   // changes sit in the journal only (a unit that lost power)
    unknown,          // the device cannot be read, or it is no ext file system
};

// Offset and size of the superblock on the device.
constexpr qint64 EXT_SUPERBLOCK_OFFSET = 1024;
constexpr int EXT_SUPERBLOCK_SIZE = 1024;

// From the superblock's bytes (as read at EXT_SUPERBLOCK_OFFSET).
ExtJournal ext_journal_of(const QByteArray& superblock);
// Reads the superblock of the block device `device` ("/dev/sdb1").
ExtJournal read_ext_journal(const QString& device);
