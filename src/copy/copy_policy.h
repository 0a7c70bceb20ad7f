#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

// The rules that decide what happens to one file of the drive, the same on
// every system: the platforms only say what stands at a name and carry out
// the decision.
//
// Nothing that stands in NoConvert under a real name is ever replaced. A
// drive file whose target holds another file is stored beside it, under the
// first free name of the form "name (2).ext"; a name that already holds the
// same file counts as the file being present.
namespace copy_policy {

// The facts of a file that the verdict rests on.
struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;   // since the epoch
    std::int64_t changed_ns = 0;    // status change (the target's only)
};

enum class Verdict {
    same,               // present: nothing to copy
    differs,            // another file: store the drive's beside it
    compare_contents    // only the bytes can tell
};

// How far apart two modification times of one file may be when the
// destination keeps coarser times than the drive (exFAT 10 ms, FAT 2 s).
constexpr std::int64_t EXACT_TIMES = 0;
constexpr std::int64_t EXFAT_TIMES = 10'000'000;
constexpr std::int64_t FAT_TIMES = 2'000'000'000;

// A time of `seconds` and `nanos` since the epoch in nanoseconds, held to
// what 64 bits can count (1677 to 2262): a drive's times reach 1901 to
// 2446 (ext4), and a time beyond the range counts as its edge.
inline std::int64_t clamped_ns(std::int64_t seconds, std::int64_t nanos)
{
    constexpr std::int64_t PER_SECOND = 1'000'000'000;
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    if (seconds > MAX / PER_SECOND - 1)
        return seconds > MAX / PER_SECOND || nanos > MAX % PER_SECOND ? MAX : seconds * PER_SECOND + nanos;
    if (seconds < MIN / PER_SECOND + 1)
        return seconds < MIN / PER_SECOND || nanos < MIN % PER_SECOND ? MIN : seconds * PER_SECOND + nanos;
    return seconds * PER_SECOND + nanos;
}

// Equal size and modification time are taken as the same file, as rsync
// does: copies keep the drive file's time, so an earlier insertion's copy
// matches. Equal times alone prove nothing for a target this very run
// wrote or changed (two drive files of one size written within one tick
// may land on one name of a case-folding destination), so such a target,
// and any of equal size but another time, is judged by its bytes.
inline Verdict judge(const FileFacts& drive, const FileFacts& target, std::int64_t window_ns,
                     std::int64_t run_started_ns)
{
    if (drive.size != target.size)
        return Verdict::differs;
    // In unsigned arithmetic: times at both ends of the range are 2^64 apart.
    const std::uint64_t apart = drive.modified_ns > target.modified_ns
        ? static_cast<std::uint64_t>(drive.modified_ns) - static_cast<std::uint64_t>(target.modified_ns)
        : static_cast<std::uint64_t>(target.modified_ns) - static_cast<std::uint64_t>(drive.modified_ns);
    if (apart <= static_cast<std::uint64_t>(window_ns) && target.changed_ns < run_started_ns)
        return Verdict::same;
    return Verdict::compare_contents;
}

// Who a file is, beyond the size and time any program can set: the facts
// its file system keeps and no writer chooses (ext4's inode number, inode
// generation, birth and status-change time), and for a copy in NoConvert
// the device it lies on. A file written anew, another unit's recording on a
// drive cloned from one image, or a file of a reformatted drive differs in
// one of them. An empty fact is one the system did not tell: it proves
// nothing.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::optional<std::uint64_t> device;   // a stored copy's only: a drive's changes with each plug
    std::optional<std::uint64_t> inode;
    std::optional<std::uint64_t> generation;
    std::optional<std::int64_t> born_ns;
    std::optional<std::int64_t> changed_ns;
};

// What an insertion recorded of a drive file whose bytes it read and found
// in NoConvert (verified after its copy, or compared): their hash, the drive
// file's identity then and the stored copy's identity then.
struct Recorded {
    std::string sha256;
    FileIdentity drive, stored;
};

template <typename T>
bool known_and_equal(const std::optional<T>& then, const std::optional<T>& now)
{
    return then && now && *then == *now;
}

// The drive file is the very one whose bytes were read then: every fact
// the drive cannot forge was told both times and is the same.
inline bool is_same_drive_file(const FileIdentity& then, const FileIdentity& now)
{
    return then.size == now.size && then.modified_ns == now.modified_ns
        && known_and_equal(then.inode, now.inode) && known_and_equal(then.generation, now.generation)
        && known_and_equal(then.born_ns, now.born_ns) && known_and_equal(then.changed_ns, now.changed_ns);
}

// The copy in NoConvert is the very one verified then, untouched since: any
// write, truncation or replacement changes its status-change time or inode.
inline bool is_same_stored_copy(const FileIdentity& then, const FileIdentity& now)
{
    return then.size == now.size && then.modified_ns == now.modified_ns
        && known_and_equal(then.device, now.device) && known_and_equal(then.inode, now.inode)
        && known_and_equal(then.changed_ns, now.changed_ns);
}

// Whether an earlier insertion's record proves, with no byte read, that the
// copy standing in NoConvert holds this drive file's bytes. Anything less is
// settled by the bytes (Destination::same_bytes).
inline bool record_vouches(const Recorded& recorded, const FileIdentity& drive_now,
                           const FileIdentity& stored_now)
{
    return is_same_drive_file(recorded.drive, drive_now) && is_same_stored_copy(recorded.stored, stored_now);
}

// How a destination measures a name against its limit: in UTF-8 bytes
// (ext4, exFAT and NTFS through Linux) or in UTF-16 code units (Windows).
struct NameLimit {
    enum class Unit { utf8_byte, utf16_unit };
    Unit unit = Unit::utf8_byte;
    std::size_t most = 255;
};
constexpr NameLimit UTF8_NAMES{NameLimit::Unit::utf8_byte, 255};
constexpr NameLimit UTF16_NAMES{NameLimit::Unit::utf16_unit, 255};

// The length of `name` in `unit`s.
std::size_t name_length(const std::string& name, NameLimit::Unit unit);

// Names tried for one drive file, in order: the name itself, then
// "stem (2).ext", "stem (3).ext", ... A leading dot (".profile") is no
// extension; neither is a trailing one. A beside name that would not fit
// `limit` is cut (copy/beside_names.cpp): its stem first, to one character
// at least, then its extension, each at a character's boundary, and
// "~" and 8 hexadecimal digits of the SHA-256 of `name` go before the
// number, so names cut alike stay apart and each name always has the same
// beside names.
std::string beside_name(const std::string& name, int number, NameLimit limit = UTF8_NAMES);

// Beyond this many names taken, a file is not stored (a line says so).
constexpr int MAX_BESIDE_NAMES = 10000;

}  // namespace copy_policy
