#pragma once

#include <QString>

// A folder that only this user can reach, for the single-instance lock and
// its socket: another local user who could create or hold the lock there
// could keep the program from starting.
namespace private_folder {

// XDG_RUNTIME_DIR when it is such a folder, else the per-user fallback
// (Linux: ${XDG_CACHE_HOME:-~/.cache}/velm-tarrow-runtime, made with mode
// 0700; Windows: the user's own temporary folder). Never the shared
// temporary folder. Empty when there is none; `why` then says why, in one
// line.
QString runtime_folder(QString* why = nullptr);

// Whether `path` is a directory (not a link to one) that this user owns and
// nobody else may enter, list or write (no group or other permissions).
// Otherwise false with the reason in `why`.
bool is_private(const QString& path, QString* why = nullptr);

}   // namespace private_folder
