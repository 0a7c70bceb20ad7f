#pragma once

#include "copy/file_copier.h"
#include "copy/sqlite_db.h"
#include "platform/stop_signal.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The offload catalog: one SQLite database per data folder holding every
// insertion (which drive, into which NoConvert, when, how it ended) and
// every file it stored or found present (its path on the drive, its path in
// NoConvert, size, time, SHA-256, outcome). A drive file is looked up by
// an index, so an insertion costs the same however long the history.
//
// Written in WAL mode with synchronous commits: a batch's rows are on
// stable storage when add_files returns. Several connections (several
// units at once) take turns as the one writer.
class Catalog {
public:
    // The catalog beside the offload records' folder: ".../velm-tarrow/
    // offloads" has ".../velm-tarrow/catalog.sqlite".
    static QString path_beside(const QString& record_folder);

    // Thrown when `stop` is raised during the first import, which is then
    // rolled back whole (the next opening imports again).
    struct Stopped {};

    // Opens (creating) the catalog; the records in `record_folder` are
    // imported the first time, so an upgraded station keeps its history.
    // That import reads every record and can take long; `stop`, when
    // given, is looked at between two records. Throws sqlite::Error or
    // Stopped.
    Catalog(const QString& path, const QString& record_folder, std::chrono::milliseconds busy_wait,
            const StopSignal* stop = nullptr);

    struct Insertion {
        QByteArray drive_root, no_convert, label, uuid, started;
        QString record;   // the text record's path
    };
    std::int64_t begin_insertion(const Insertion& insertion);
    // One batch's files, in one synchronous transaction.
    void add_files(std::int64_t insertion, const QByteArray& no_convert, const QByteArray& drive,
                   const std::vector<CopiedFile>& files);
    void end_insertion(std::int64_t insertion, const QByteArray& ended, const QByteArray& result);

    // What the latest insertions that found this drive file (the drive's
    // key from drive_key, its path on the drive) stored at `stored` in
    // `no_convert` with exactly this size and time recorded of it, the
    // latest first: its hash and who the drive file and the copy were then;
    // none when unknown. Whether one vouches for the file now is
    // copy_policy::record_vouches's to say.
    std::vector<copy_policy::Recorded> recorded(const QByteArray& no_convert, const QByteArray& drive,
                                                  const std::string& stored, const std::string& route,
                                                  std::uint64_t size, std::int64_t modified_ns);

    // The history: insertions, the latest first.
    struct Listed {
        std::int64_t id = 0;
        QString record;
        QByteArray drive_root, no_convert, label, uuid, started, ended, result;
        std::int64_t files = 0;
        // Of its files: copied (and how many under another name than on
        // the drive) and found present, in number and bytes.
        std::int64_t copied = 0, beside = 0, present = 0, bytes_copied = 0, bytes_present = 0;
    };
    std::vector<Listed> insertions(int most);
    // The files an insertion lists as standing in NoConvert.
    std::vector<CopiedFile> files_of(std::int64_t insertion);

private:
    bool imported();
    void create_schema();
    bool has_identity_columns();
    void add_identity_columns();
    static void bind_identities(sqlite::Statement& insert, const CopiedFile& file);
    static copy_policy::Recorded recorded_from(const sqlite::Statement& query, std::uint64_t size,
                                               std::int64_t modified_ns);
    void import_records(const QString& record_folder, const StopSignal* stop);

    sqlite::Database db_;
    // The lookup of every drive file, prepared once (after db_: it goes first).
    std::mutex lookup_mutex_;
    std::optional<sqlite::Statement> lookup_;
};
