#pragma once

#include "platform/file_copier.h"

#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <memory>

// The record of one offload: what was copied from which drive, when, with
// which content and how it ended, and beside it a companion in the format
// of sha256sum (paths relative to NoConvert) so a standard tool re-checks
// the copy. Named by the start time; a later insertion never takes an
// earlier one's name. Both files are written as the copy goes and replace
// their names only when complete.
class OffloadRecord {
public:
    // The per-user data folder's offloads/ sub-folder.
    static QString default_folder();

    // Starts a record in `folder` (made when missing). Nothing is written
    // when the folder is unusable or lies inside `no_convert` (other
    // programs read NoConvert); a line says so.
    OffloadRecord(const QString& folder, const QString& drive_root, const QString& no_convert,
                  bool verified);
    ~OffloadRecord();
    OffloadRecord(const OffloadRecord&) = delete;
    OffloadRecord& operator=(const OffloadRecord&) = delete;

    void add(const CopiedFile& file);
    // Ends the record: `error` is the copy's error line, empty for green.
    // Returns the record's path, empty when none was written.
    QString finish(const QString& error);

private:
    bool reserve_name(const QString& folder);
    void write_header(const QString& drive_root, const QString& no_convert, bool verified);
    void line(const QByteArray& text);

    QString path_;
    std::unique_ptr<QSaveFile> record_;
    std::unique_ptr<QSaveFile> sums_;
    std::uint64_t copied_files_ = 0;
    std::uint64_t copied_bytes_ = 0;
    std::uint64_t skipped_files_ = 0;
    std::uint64_t skipped_bytes_ = 0;
};
