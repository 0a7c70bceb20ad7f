#pragma once

#include "device/copy_state.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the device list tells of the unit in service, typed: the window,
// the tray and the headless station each turn it into their own text, and
// nothing compares display texts.

// Where a unit stands. NoUnit, NoFolder and Quitting are the presenters'
// own states (no row, no folder chosen, the exit has begun); the device
// list produces the others.
enum class UnitState {
    NoUnit,
    NoFolder,
    Fault,      // the unit has no usable drive: it blinks red
    Copying,    // the drive is being copied (phase: CopyState::verifying)
    Checking,   // the copies are being read back to check them
    Replicating,// NoConvert holds the drive; green waits for the replicas (CopyState::replica)
    Done,       // green: every file of the drive is in NoConvert
    Failed,     // the copy ended without green: CopyState::failure
    Quitting,
};

// Why a unit has no usable drive.
struct DriveFault {
    enum class Cause {
        None,
        NoExtPartition,     // nothing ext3/ext4 was found: `found` tells what was
        MountNotAuthorised, // the system refused to mount the drive (polkit)
        MountBusy,          // the drive or its mount point is busy
        MountServiceMissing,// UDisks2 is not installed or does not answer
        MountFailed,        // mounting failed otherwise: `detail`
    };
    Cause cause = Cause::None;
    // For NoExtPartition: the file system types found on the unit's drive
    // ("VFAT", "NTFS"); empty when it has no partition at all.
    QStringList found = {};
    // The system's own words, for MountFailed (English, as it gave them).
    QString detail = {};
};

// What became of the drive itself, told once to the user.
struct DriveNotice {
    enum class Code {
        None,
        Mounted,          // mounted read-only by the program
        JournalReplayed,  // informative: the drive's journal was replayed on mount
        JournalSkipped,   // someone mounted the drive without replaying its journal
        Unmounted,        // unmounted after green: it may be removed
        UnmountFailed,    // `detail`: the drive stays mounted; the unit stays green
        MountRefused,     // `refusal`: the drive could not be mounted
    };
    Code code = Code::None;
    DriveFault::Cause refusal = DriveFault::Cause::None;   // for MountRefused
    QString detail = {};   // the system's own words (English), where it gave some

    bool operator==(const DriveNotice& other) const
    {
        return code == other.code && refusal == other.refusal && detail == other.detail;
    }
    bool operator!=(const DriveNotice& other) const { return !(*this == other); }
};

// One row of the status list: the unit in service.
struct StatusRow {
    QString key;   // the drive root; empty for a fault
    int percent = 0;
    QString filename;
    CopyState copy;
    DriveNotice notice = {};
    DriveFault fault = {};   // cause None: the unit has its drive

    // The state this row stands for.
    UnitState state() const
    {
        if (fault.cause != DriveFault::Cause::None)
            return UnitState::Fault;
        if (copy.failed())
            return UnitState::Failed;
        if (percent >= 100)
            return UnitState::Done;
        if (copy.replica.awaited)
            return UnitState::Replicating;
        return copy.verifying ? UnitState::Checking : UnitState::Copying;
    }
};

using StatusList = QList<StatusRow>;
