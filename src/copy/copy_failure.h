#pragma once

#include <string>
#include <vector>

// Why a copy ended without being reported complete, as a code with its
// parameters (paths, names, sizes as text), so that each presenter says it
// in the user's language; the English line stays the exception's what()
// for standard output and the record.
//
// A new failure: add a code here, throw
//     CopyError(CopyFailure::Code::Xxx, {param, ...}, "English line")
// and give the code its text in the window's presenter (status_text.cpp)
// and the station's line stays what() as it is.
struct CopyFailure {
    enum class Code {
        None,                // no failure
        Other,               // only the English line is known
        NoFolderStored,      // no NoConvert folder is stored
        NoConvertMissing,    // {folder}: does not exist (a disk not mounted?)
        AnotherCopyRunning,  // {folder}
        NoRoom,              // {free MB, needed MB}: refused before anything was written
        NoConvertFull,       // {route, bytes needed, bytes free}
        NoConvertMoved,      // {folder}: moved, replaced or removed during the copy
        FolderMoved,         // {route}: a folder of NoConvert moved during the copy
        NoFreeName,          // {route}
        ReadBackDiffers,     // {route}
        FlushFailed,         // {folder}
        TooManyEntries,      // {budget}
        DriveNotTheSame,     // {drive root}: unmounted or replaced
        DriveGone,           // {drive root}
        DriveChanged,        // {names}: files of the drive changed during the copy
        DriveCovered,        // {drive root}: another mount covers the drive's folder
        JournalSkipped,      // the drive is mounted without replaying its journal
        Stopped,             // {route}: quitting stopped the copy in this file
        FilesVanished,       // {count, names}: counted, then not found
        FilesUnreadable,     // {count}
        SystemError,         // {errc value as text}: a system call failed (std::errc, else 0)
    };

    Code code = Code::None;
    std::vector<std::string> params;   // UTF-8 (paths in the file system's own bytes)
};
