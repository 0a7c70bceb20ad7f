#include "status_text.h"

#include "transfer_figures.h"
#include "replica/replica_target.h"

#include <QLocale>

#include <system_error>

namespace {

using Cause = DriveFault::Cause;
using Code = CopyFailure::Code;

// An index past the end gives a null string, so a failure stored with fewer parameters still
// yields a sentence, with a gap where the value belongs.
QString param(const CopyFailure& failure, std::size_t index)
{
    return index < failure.params.size() ? QString::fromStdString(failure.params[index]) : QString();
}

// A missing parameter or one that is not a whole number becomes 0, because toLongLong returns 0
// when it cannot convert.
qint64 number_param(const CopyFailure& failure, std::size_t index)
{
    return param(failure, index).toLongLong();
}

// By the portable condition the copy core gives (std::errc).
QString system_error_text(int value)
{
    // The number is compared as a std::errc value, so a raw platform code is only recognised where
    // the two agree. Anything not listed, 0 included, gets the general words.
    switch (static_cast<std::errc>(value)) {
    case std::errc::no_space_on_device:
        return StatusText::tr("no space left on the disk of NoConvert");
    case std::errc::permission_denied:
    case std::errc::operation_not_permitted:
        return StatusText::tr("no permission to write into NoConvert");
    case std::errc::read_only_file_system:
        return StatusText::tr("the disk of NoConvert is read-only");
    case std::errc::io_error:
        return StatusText::tr("an input/output error (a failing disk?)");
    default:
        return StatusText::tr("a system error");
    }
}

}  // namespace

QString StatusText::fault_title()
{
    return tr("The removable drive is faulty!");
}

// The switch has no default, so a compiler that checks enum switches can point out a new cause
// without words. Cause::None ends in an empty string.
QString StatusText::fault_reason(const DriveFault& fault)
{
    switch (fault.cause) {
    case Cause::NoExtPartition:
        if (fault.found.isEmpty())
            return tr("the drive has no partition");
        // With ntfs and vfat found this reads "found ntfs, vfat, not ext3/ext4".
        return tr("found %1, not ext3/ext4").arg(fault.found.join(QStringLiteral(", ")));
    case Cause::MountNotAuthorised:
        return tr("the system did not allow mounting the drive");
    case Cause::MountBusy:
        return tr("the drive is busy and cannot be mounted");
    case Cause::MountServiceMissing:
        return tr("UDisks2 is missing or does not answer");
    case Cause::MountFailed:
        return tr("the drive could not be mounted");
    case Cause::None:
        break;
    }
    return QString();
}

// Covers the same causes as fault_reason, so a new cause needs words in both. One without words
// here leaves an empty line in fault_lines.
QString StatusText::fault_advice(const DriveFault& fault)
{
    switch (fault.cause) {
    case Cause::NoExtPartition:
        return tr("The unit's drive needs an ext3 or ext4 partition; check it with lsblk -f.");
    case Cause::MountNotAuthorised:
        return tr("Install the program's package (its polkit rule) or mount the drive yourself, "
                  "then plug the unit in again.");
    case Cause::MountBusy:
        return tr("Close what uses the drive, then plug the unit in again.");
    case Cause::MountServiceMissing:
        return tr("Install udisks2 or mount the drive yourself, then plug the unit in again.");
    case Cause::MountFailed:
        return tr("Mount the drive yourself, then plug the unit in again.");
    case Cause::None:
        break;
    }
    return QString();
}

QStringList StatusText::fault_lines(const DriveFault& fault)
{
    // The order is fixed: title, reason, advice. For Cause::None the last two are empty strings
    // but still take their places, so the list has at least three entries.
    QStringList lines{fault_title(), fault_reason(fault), fault_advice(fault)};
    if (!fault.detail.isEmpty())
        lines << tr("System message: %1").arg(fault.detail);
    return lines;
}

// The name is kept out of the pattern instead of being put in with arg, so the caller can shorten
// it alone, and a percent sign in a file name is never taken for a marker.
StatusText::Parts StatusText::around(const QString& lead, const QString& pattern, const QString& name)
{
    const int at = pattern.indexOf(QStringLiteral("%1"));
    // A translation that lost its %1 still shows its words, but the name is then left out.
    if (at < 0)
        return Parts{lead + pattern, QString(), QString()};
    // For "no free name in NoConvert for %1" the tail is empty. For "stopped while copying %1; it
    // is" the tail starts at the semicolon, since at + 2 skips the two characters of the marker.
    return Parts{lead + pattern.left(at), name, pattern.mid(at + 2)};
}

// Builds the row by code: phrases that concern a file or folder go through around, so the name can
// be shortened, and the others put all their words in the lead. Code::None gives three empty
// parts, without even the error lead.
StatusText::Parts StatusText::failure_row(const CopyFailure& failure)
{
    const QString lead = copy_error_lead();
    const QString first = param(failure, 0);
    switch (failure.code) {
    case Code::None:
        return Parts{};
    case Code::NoFolderStored:
        return Parts{lead + tr("no NoConvert folder is chosen"), {}, {}};
    case Code::NoConvertMissing:
        return around(lead, tr("the NoConvert folder does not exist (a disk not mounted?): %1"), first);
    case Code::AnotherCopyRunning:
        return Parts{lead + tr("another copy into this NoConvert is running"), {}, {}};
    case Code::NoRoom:
        // Both parameters are shifted by 20 bits because size expects bytes: a stored 3 becomes
        // 3145728 and reads as 3.0 in mega units. Parameter 0 is the free space, parameter 1 the
        // need.
        return Parts{lead + tr("NoConvert has %1 free, the drive needs %2; nothing was copied")
                                .arg(TransferFigures::size(number_param(failure, 0) << 20),
                                     TransferFigures::size(number_param(failure, 1) << 20)),
                     {}, {}};
    case Code::NoConvertFull:
        // The parameters here are the name, the bytes needed and the bytes free, already in bytes,
        // so nothing is shifted. Passing "%1" as the first argument puts the marker back in place,
        // because the arg overload with several strings replaces them in a single pass. The marker
        // therefore survives for around to split at, while %2 and %3 are filled in.
        return around(lead,
                      tr("NoConvert is full: %2 free, %3 needed for %1")
                          .arg(QStringLiteral("%1"), TransferFigures::size(number_param(failure, 2)),
                               TransferFigures::size(number_param(failure, 1))),
                      first);
    case Code::NoConvertMoved:
        return Parts{lead + tr("the NoConvert folder was moved or removed during the copy"), {}, {}};
    case Code::FolderMoved:
        return around(lead, tr("a folder of NoConvert was moved during the copy: %1"), first);
    case Code::NoFreeName:
        return around(lead, tr("no free name in NoConvert for %1"), first);
    case Code::ReadBackDiffers:
        return around(lead, tr("the copy differs from the drive when read back: %1"), first);
    case Code::FlushFailed:
        return Parts{lead + tr("writing to the disk of NoConvert failed"), {}, {}};
    case Code::TooManyEntries:
        return Parts{lead + tr("the drive holds more than %1 entries (looping links?)")
                                .arg(QLocale().toString(number_param(failure, 0))),
                     {}, {}};
    case Code::DriveNotTheSame:
        return Parts{lead + tr("the drive was unmounted or replaced"), {}, {}};
    case Code::DriveGone:
        return Parts{lead + tr("the drive is gone"), {}, {}};
    case Code::DriveChanged:
        return around(lead, tr("files of the drive changed during the copy: %1"), first);
    case Code::DriveCovered:
        return Parts{lead + tr("another mount covers the drive's folder"), {}, {}};
    case Code::JournalSkipped:
        return Parts{lead + tr("the drive is mounted without its journal, which may hold the newest files; "
                               "unmount it and plug the unit in again"),
                     {}, {}};
    case Code::Stopped:
        return around(lead, tr("stopped while copying %1; it is copied again at the next insertion"), first);
    case Code::FilesVanished:
        // tr fills in %n from the count in parameter 0 and leaves %1 alone for around, which puts
        // the name from parameter 1 there.
        return around(lead,
                      tr("%n file(s) vanished from the drive: %1", nullptr, int(number_param(failure, 0))),
                      param(failure, 1));
    case Code::FilesUnreadable:
        return Parts{lead + unreadable(int(number_param(failure, 0))), {}, {}};
    case Code::SystemError:
        // Parameter 0 has to hold the std::errc number that system_error_text compares.
        return Parts{lead + system_error_text(int(number_param(failure, 0))), {}, {}};
    // Code::Other leaves the switch for the general sentence below; failure_details then supplies
    // the engine's own line.
    case Code::Other:
        break;
    }
    return Parts{lead + tr("see the details in the tool tip"), {}, {}};
}

QString StatusText::failure_line(const CopyFailure& failure)
{
    return failure_row(failure).whole();
}

QString StatusText::failure_details(const CopyFailure& failure, const QString& english)
{
    // The remaining codes have words of their own, so the English line is held back for them. An
    // empty result means there are no details to show.
    if (english.isEmpty() || (failure.code != Code::Other && failure.code != Code::SystemError))
        return QString();
    return tr("Details: %1").arg(english);
}

QString StatusText::done_title()
{
    return tr("Copy complete, the unit may be unplugged.");
}

StatusText::Parts StatusText::done_row(const CopyState& copy)
{
    QString text = counts(copy);
    if (copy.files_unreadable > 0)
        text += QStringLiteral("; ") + unreadable(copy.files_unreadable);
    // The counts go into the tail and the name stays empty, so nothing in this row is shortened.
    return Parts{tr("Done, the unit may be unplugged: "), QString(), text};
}

QString StatusText::counts(const CopyState& copy)
{
    const QLocale locale;
    // The numbers are turned into strings first, so they get the locale's digit grouping, and the
    // three are then replaced in one pass.
    return tr("copied %1, already there %2, saved beside %3")
        .arg(locale.toString(copy.files_copied), locale.toString(copy.files_present),
             locale.toString(copy.files_beside));
}

QString StatusText::unreadable(int files)
{
    // %n lets the translation choose the plural form for the number, which a plain %1 could not
    // do.
    return tr("%n file(s) could not be read", nullptr, files);
}

QString StatusText::name_refused(const QString& route)
{
    return tr("NoConvert cannot hold the name %1; that file was not copied").arg(route);
}

QString StatusText::record_error_lead()
{
    return tr("The offload record was not written");
}

QString StatusText::notice(const DriveNotice& notice)
{
    switch (notice.code) {
    case DriveNotice::Code::Mounted:
        return tr("The drive was mounted read-only.");
    case DriveNotice::Code::JournalReplayed:
        return tr("The drive's journal was replayed when it was mounted; its files are as the unit left them.");
    case DriveNotice::Code::JournalSkipped:
        return tr("The drive is mounted without its journal: the newest files may be missing. "
                  "Unmount it and plug the unit in again.");
    case DriveNotice::Code::Unmounted:
        return tr("The drive is unmounted and may be removed.");
    case DriveNotice::Code::UnmountFailed:
        return tr("The drive could not be unmounted; the unit stays green.");
    case DriveNotice::Code::MountRefused:
        // The refusal is wrapped in a temporary DriveFault so that fault_reason words it, and the
        // same cause reads alike in a notice and in a fault. The list of found file systems is
        // left empty.
        return tr("The drive could not be mounted: %1")
            .arg(fault_reason(DriveFault{notice.refusal, {}, notice.detail}));
    case DriveNotice::Code::None:
        break;
    }
    return QString();
}

bool StatusText::notice_is_warning(const DriveNotice& notice)
{
    // A new notice code counts as information until it is added here.
    return notice.code == DriveNotice::Code::UnmountFailed || notice.code == DriveNotice::Code::MountRefused
        || notice.code == DriveNotice::Code::JournalSkipped;
}

QString StatusText::replica_lead() { return tr("Copy in storage: "); }

QString StatusText::replica_figures(const CopyState::Replica& replica)
{
    // A fault replaces the figures entirely, so percent, speed and time are not shown beside it.
    if (replica.fault.any())
        return replica_fault(replica.fault);
    QString text = tr("%1 %").arg(QLocale().toString(replica.percent));
    // Without a positive speed the part is left out, rather than showing a rate of zero.
    if (replica.bytes_per_second > 0)
        text += QStringLiteral(", ") + TransferFigures::speed(double(replica.bytes_per_second));
    // A negative value stands for no estimate, while 0 is a real one and is shown as "~0 s".
    if (replica.eta_seconds >= 0)
        text += QStringLiteral(", ") + TransferFigures::time_left(std::chrono::seconds(replica.eta_seconds));
    return text;
}

QString StatusText::replica_fault(const ReplicaFault& fault)
{
    switch (fault.code) {
    case ReplicaFault::Code::unreachable:
        return tr("the storage does not answer; trying again");
    case ReplicaFault::Code::credentials:
        return tr("the storage refused the credentials");
    case ReplicaFault::Code::quota:
        return tr("the storage is full or over its quota");
    case ReplicaFault::Code::bucket_missing:
        return tr("the storage has no such bucket");
    case ReplicaFault::Code::not_configured:
        return tr("the storage is not configured in rclone");
    case ReplicaFault::Code::mismatch:
        return tr("the stored copy differs from the drive; storing it again");
    case ReplicaFault::Code::secret_in_settings:
        return tr("the storage is refused: its connection string gives a credential; set it up in rclone's config");
    case ReplicaFault::Code::mirror_is_no_convert:
        return tr("the mirror is refused: it is the NoConvert folder itself");
    case ReplicaFault::Code::mirror_in_no_convert:
        return tr("the mirror is refused: it lies inside the NoConvert folder");
    case ReplicaFault::Code::mirror_holds_no_convert:
        return tr("the mirror is refused: it holds the NoConvert folder");
    case ReplicaFault::Code::queue_unavailable:
        return tr("the replica queue cannot be opened: the unit does not turn green");
    case ReplicaFault::Code::other:
        return tr("the copy to the storage failed; trying again");
    case ReplicaFault::Code::none:
        break;
    }
    return QString();
}

QString StatusText::replica_menu_item(const QString& replica)
{
    return tr("Storage: %1").arg(replica_target::shown(replica));
}
QString StatusText::green_after_local() { return tr("Green after the local copy"); }

// The leads end in a space because Parts::whole and around join the pieces without adding a
// separator. A translation has to keep that space.
QString StatusText::copy_error_lead() { return tr("Copy error: "); }
QString StatusText::checking_lead() { return tr("Checking: "); }
QString StatusText::finishing_lead() { return tr("Finishing: "); }
QString StatusText::finishing() { return tr("Finishing…"); }
QString StatusText::no_unit() { return tr("No unit"); }
QString StatusText::no_folder() { return tr("No NoConvert folder chosen."); }
