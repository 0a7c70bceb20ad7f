/*
 * Tells from an ext superblock whether its journal still has to be replayed. read_ext_journal
 * fetches the bytes from the device and ext_journal_of judges them by the magic number and two
 * feature words; a failed open, a short read or a wrong magic gives unknown.
 */
#include "platform/linux/ext_superblock.h"

#include "platform/linux/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include <array>

namespace {

constexpr int MAGIC_AT = 0x38;
constexpr int FEATURE_COMPAT_AT = 0x5C;
constexpr int FEATURE_INCOMPAT_AT = 0x60;
constexpr quint16 EXT_MAGIC = 0xEF53;
constexpr quint32 COMPAT_HAS_JOURNAL = 0x0004;
constexpr quint32 INCOMPAT_RECOVER = 0x0004;

// Goes from the last byte to the first, so the bytes 53 EF give 0xEF53. The value holds at most 4
// bytes.
quint32 little_endian(const QByteArray& bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(at + i));
    return value;
}

}   // namespace

ExtJournal ext_journal_of(const QByteArray& superblock)
{
    // The last field read ends at 0x60 + 4 = 100 bytes, so this one size check covers the reads
    // below.
    if (superblock.size() < FEATURE_INCOMPAT_AT + 4
        || little_endian(superblock, MAGIC_AT, 2) != EXT_MAGIC)
        return ExtJournal::unknown;
    // Without a journal the recovery bit is not looked at.
    if ((little_endian(superblock, FEATURE_COMPAT_AT, 4) & COMPAT_HAS_JOURNAL) == 0)
        return ExtJournal::clean;
    return (little_endian(superblock, FEATURE_INCOMPAT_AT, 4) & INCOMPAT_RECOVER) != 0
        ? ExtJournal::needs_recovery
        : ExtJournal::clean;
}

ExtJournal read_ext_journal(const QString& device)
{
    // O_DIRECT would need aligned buffers; the block device's own cache is
    // what the kernel mounts from anyway.
    const Descriptor fd(::open(QFile::encodeName(device).constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return ExtJournal::unknown;
    std::array<char, EXT_SUPERBLOCK_SIZE> superblock {};
    const ssize_t got = ::pread(fd.get(), superblock.data(), superblock.size(), EXT_SUPERBLOCK_OFFSET);
    if (got != EXT_SUPERBLOCK_SIZE)
        return ExtJournal::unknown;
    return ext_journal_of(QByteArray(superblock.data(), EXT_SUPERBLOCK_SIZE));
}
