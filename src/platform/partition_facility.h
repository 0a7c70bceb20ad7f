#pragma once

#include <QString>

#include <stdexcept>
#include <vector>

// Whether a mounted partition shows every file its unit would see.
enum class DriveView {
    whole,
    // Mounted without replaying a journal that holds changes (or may: its
    // state cannot be read): the newest files may be missing.
    journal_skipped,
    // Mounted by the program, its journal replayed first (the unit had
    // lost power or was pulled while writing).
    journal_replayed,
};

// A partition as the copy core sees it.
struct Partition {
    QString root;   // drive root: "E:\" on Windows, "<mount point>/" on Linux; empty while unmounted
    QString type;   // filesystem type name; ext3/ext4 are "EXT3"/"EXT4"
    // Path of the USB device its disk belongs to, in the same terms as
    // HidDevice::usb_device(); empty when unknown (not USB, or the platform
    // does not tell).
    QString usb_device = {};
    // The block device ("/dev/sdb1"); empty where the platform does not tell.
    QString device = {};
    // What the mount shows of the drive, where the platform tells.
    DriveView view = DriveView::whole;
};

// Why a partition could not be mounted or unmounted: one English line and
// the kind of refusal, which the window tells in the user's language.
class MountError : public std::runtime_error {
public:
    enum class Reason {
        Failed,          // anything else: the line says what
        NotAuthorised,   // the system's policy refused it
        Busy,            // the drive or the mount point is in use
        ServiceMissing,  // the mount service is missing or does not answer
    };
    explicit MountError(const std::string& line, Reason reason = Reason::Failed)
        : std::runtime_error(line), reason_(reason)
    {
    }
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Lists mounted partitions that may belong to a unit and, where the system
// lets the program, mounts and unmounts them. Called on the detection
// thread only (a hung mount may block it).
class PartitionFacility {
public:
    virtual ~PartitionFacility() = default;

    // May throw std::runtime_error when the listing fails.
    virtual std::vector<Partition> mounted_partitions() = 0;

    // Partitions of removable drives that nobody has mounted (root empty).
    virtual std::vector<Partition> unmounted_partitions() { return {}; }
    // Mounts `partition` read-only, with what its journal holds (replayed
    // where the file system needs it; nothing else is written); returns it
    // as now listed (root and view set). Throws MountError.
    virtual Partition mount_read_only(const Partition& partition);
    // Unmounts `partition` (the drive stays powered). Throws MountError.
    virtual void unmount(const Partition& partition);
};
