#pragma once

#include "copy/file_copier.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// The record of one offload: what was copied from which drive, when, with
// which content and how it ended, and beside it a companion in the format
// of sha256sum (paths relative to NoConvert) that lists every file of the
// drive that stands in NoConvert, copied this time or found present, so a
// standard tool re-checks the whole drive. Named by the local start time; a
// later insertion never takes an earlier one's name.
//
// Every file line goes to the offload catalog too, from the same data, in
// one transaction per batch.
//
// Both files are written as the copy goes and put on stable storage with
// each committed batch. Until the end, the record's last line says the
// insertion did not finish: a crash leaves it saying so, after every file
// named before.
class Catalog;

class OffloadRecord {
public:
    // The per-user data folder's offloads/ sub-folder.
    static QString default_folder();

    // Starts a record in `folder` (made when missing). Nothing is written
    // when the folder is unusable or lies inside `no_convert` (other
    // programs read NoConvert); failure() says why.
    // `journal`: what became of the drive's journal when it was mounted,
    // for the record's header (empty: nothing to say).
    // `catalog`: where the insertion and its files are listed too (none:
    // the text record only).
    OffloadRecord(const QString& folder, const QString& drive_root, const QString& no_convert,
                  bool verified, const QString& journal = {}, std::shared_ptr<Catalog> catalog = {});
    ~OffloadRecord();
    OffloadRecord(const OffloadRecord&) = delete;
    OffloadRecord& operator=(const OffloadRecord&) = delete;

    // A batch of copies about to be named, under the paths they are to
    // take: listed as "naming" lines, made durable by the caller before
    // any name is given, so a crash leaves every named file listed.
    void add_naming(const std::vector<CopiedFile>& files);
    void add(const CopiedFile& file);
    // A drive file that could not be read, or counted and then not found.
    void add_unreadable(const std::string& route, const QString& reason);
    // Everything added so far on stable storage.
    void make_durable();
    // The local copy has ended whole and green waits for the replicas: its
    // figures are taken now, and the record keeps saying it did not finish
    // (a crash leaves it so) until finish() gives the result.
    void local_copy_ended();
    // Ends the record: `error` is the copy's error line, empty for green.
    // Returns the record's path, empty when none was written.
    QString finish(const QString& error, std::uint64_t bytes_read);

    // Where the record is written; empty when none is.
    QString path() const { return path_; }
    // Why the record is missing or incomplete (one line); empty while fine.
    QString failure() const { return failure_; }

private:
    bool reserve_name(const QString& folder);
    QByteArray file_line(const QByteArray& what, const CopiedFile& file) const;
    void write_header(const QString& drive_root, const QString& no_convert, bool verified,
                      const QString& journal);
    void line(const QByteArray& text);
    void write_pending();
    void fail(const QString& reason);
    void begin_in_catalog(const QString& drive_root, const QString& no_convert);
    template <typename Write>
    void in_catalog(Write write);

    QString path_;
    QString failure_;
    std::unique_ptr<QFile> record_;
    std::unique_ptr<QFile> sums_;
    QByteArray pending_;        // record lines not yet written
    QByteArray pending_sums_;
    qint64 trailer_at_ = 0;     // where the "did not finish" line starts
    QElapsedTimer clock_;
    qint64 local_copy_ns_ = -1;   // the local copy's time, once it has ended
    std::shared_ptr<Catalog> catalog_;
    std::int64_t insertion_ = 0;
    QByteArray no_convert_, drive_key_, started_;
    std::vector<CopiedFile> pending_rows_;   // catalog rows not yet written
    std::uint64_t copied_files_ = 0;
    std::uint64_t copied_bytes_ = 0;
    std::uint64_t present_files_ = 0;
    std::uint64_t present_bytes_ = 0;
    std::uint64_t beside_files_ = 0;
    std::uint64_t unreadable_files_ = 0;
};
