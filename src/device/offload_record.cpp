/*
 * Writes a text record of one copy and a checksum list beside it. The constructor checks the
 * folder, reserves a free name, opens both files and writes the header; add() appends a row per
 * file and keeps the totals; finish() writes the totals and commits. A null record_ means that no
 * record is kept, and add() and finish() then do nothing. Until finish(), only an empty .txt holds
 * the name.
 */
#include "device/offload_record.h"

#include "platform/diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

namespace {

constexpr int NAME_TRIES = 1000;

QString now_text()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// sha256sum's own escaping: a name holding a backslash or a line break is
// written escaped and its line starts with a backslash.
QByteArray escaped(const std::string& route, bool& was_escaped)
{
    QByteArray name = QByteArray::fromStdString(route);
    was_escaped = name.contains('\\') || name.contains('\n');
    // Backslashes are doubled first; in the other order the one that stands for a line break would
    // be doubled too.
    if (was_escaped)
        name.replace("\\", "\\\\").replace("\n", "\\n");
    return name;
}

QByteArray outcome_text(CopiedFile::Outcome outcome)
{
    switch (outcome) {
    case CopiedFile::Outcome::copied_and_verified:
        return "copied-and-verified";
    case CopiedFile::Outcome::copied:
        return "copied-not-read-back";
    case CopiedFile::Outcome::skipped_same_size:
        break;
    }
    return "skipped-same-size";
}

bool is_inside(const QString& folder, const QString& outer)
{
    // The added slash makes whole folder names count: /data/NoConvert2 is not inside
    // /data/NoConvert, while the folder itself is. Only path text is compared, so the folder need
    // not exist yet.
    const QString inner = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + '/';
    const QString around = QDir::cleanPath(QFileInfo(outer).absoluteFilePath()) + '/';
    return !outer.isEmpty() && inner.startsWith(around);
}

// The volume's UUID where the system lists it by one.
QString uuid_of(const QByteArray& device)
{
    if (device.isEmpty())
        return {};
    const QString target = QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath();
    const QDir by_uuid("/dev/disk/by-uuid");
    // The entries are links to device nodes, which QDir::System brings into the list. An empty
    // target is refused because a dangling link has an empty canonical path too and would match.
    for (const QFileInfo& link : by_uuid.entryInfoList(QDir::Files | QDir::System))
        if (!target.isEmpty() && link.canonicalFilePath() == target)
            return link.fileName();
    return {};
}

}  // namespace

QString OffloadRecord::default_folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + "/velm-tarrow/offloads";
}

OffloadRecord::OffloadRecord(const QString& folder, const QString& drive_root,
                             const QString& no_convert, bool verified)
{
    // Tested before mkpath(), so that a refused folder is not created.
    if (is_inside(folder, no_convert)) {
        diagnostics::print_line("The offload record folder " + folder
                                + " lies inside NoConvert; no record is kept.");
        return;
    }
    if (!QDir().mkpath(folder) || !reserve_name(folder)) {
        diagnostics::print_line("Cannot write an offload record in " + folder + ".");
        return;
    }
    record_ = std::make_unique<QSaveFile>(path_);
    // The four characters cut off are the .txt from reserve_name(), so x.txt gets x.sha256 as its
    // companion.
    sums_ = std::make_unique<QSaveFile>(path_.chopped(4) + ".sha256");
    if (!record_->open(QIODevice::WriteOnly) || !sums_->open(QIODevice::WriteOnly)) {
        diagnostics::print_line("Cannot write the offload record " + path_ + ".");
        record_.reset();
        sums_.reset();
        return;
    }
    write_header(drive_root, no_convert, verified);
}

// Without finish() both QSaveFile objects go uncommitted and their contents are discarded.
OffloadRecord::~OffloadRecord() = default;

// The start time's name, made exclusively, so two insertions within one
// second each keep their own.
bool OffloadRecord::reserve_name(const QString& folder)
{
    const QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd_HH-mm-ss");
    for (int attempt = 1; attempt <= NAME_TRIES; ++attempt) {
        // The first try has no number; the second one ends in -2.
        const QString base = folder + '/' + stamp + (attempt > 1 ? '-' + QString::number(attempt) : "");
        QFile reserved(base + ".txt");
        // A name is free only if neither file of the pair exists, or the commit would replace an
        // older checksum list.
        if (QFile::exists(base + ".sha256"))
            continue;
        if (reserved.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            path_ = reserved.fileName();
            return true;
        }
        // The open failed though no such file exists, so the name was not the obstacle and further
        // numbers are not tried.
        if (!reserved.exists())
            return false;
    }
    return false;
}

void OffloadRecord::write_header(const QString& drive_root, const QString& no_convert, bool verified)
{
    const QStorageInfo volume(drive_root);
    line("Velm Tarrow offload record");
    line("drive: " + QFile::encodeName(drive_root));
    if (volume.isValid() && !volume.name().isEmpty())
        line("label: " + volume.name().toUtf8());
    const QString uuid = uuid_of(volume.device());
    if (!uuid.isEmpty())
        line("uuid: " + uuid.toUtf8());
    line("no-convert: " + QFile::encodeName(no_convert));
    line("started: " + now_text().toUtf8());
    line(QByteArray("read-back: ") + (verified ? "yes" : "no (--no-verify)"));
    line("files (what happened, size, SHA-256, path relative to NoConvert):");
}

void OffloadRecord::add(const CopiedFile& file)
{
    if (!record_)
        return;
    const bool skipped = file.outcome == CopiedFile::Outcome::skipped_same_size;
    (skipped ? skipped_files_ : copied_files_) += 1;
    (skipped ? skipped_bytes_ : copied_bytes_) += file.size;
    bool was_escaped = false;
    const QByteArray name = escaped(file.route, was_escaped);
    // A skipped file gets a dash for its hash and no line in the checksum list.
    const QByteArray hash = skipped ? QByteArray("-") : QByteArray::fromStdString(file.sha256);
    // The leading backslash tells a reader that the name must be unescaped: a\b is stored as a\\b
    // in a row that starts with a backslash.
    line((was_escaped ? "\\" : "") + outcome_text(file.outcome) + '\t'
         + QByteArray::number(static_cast<qulonglong>(file.size)) + '\t' + hash + '\t' + name);
    if (!skipped)
        sums_->write((was_escaped ? "\\" : "") + hash + "  " + name + '\n');
}

QString OffloadRecord::finish(const QString& error)
{
    if (!record_)
        return {};
    line("ended: " + now_text().toUtf8());
    line("result: " + (error.isEmpty() ? QByteArray("green") : "error: " + error.toUtf8()));
    line("copied: " + QByteArray::number(static_cast<qulonglong>(copied_files_)) + " files, "
         + QByteArray::number(static_cast<qulonglong>(copied_bytes_)) + " bytes");
    line("skipped, same size: " + QByteArray::number(static_cast<qulonglong>(skipped_files_))
         + " files, " + QByteArray::number(static_cast<qulonglong>(skipped_bytes_)) + " bytes");
    // The record is committed only after the checksum list succeeded, so a returned path means
    // both are in place.
    const bool written = sums_->commit() && record_->commit();
    record_.reset();
    sums_.reset();
    if (!written) {
        diagnostics::print_line("Cannot write the offload record " + path_ + ".");
        return {};
    }
    return path_;
}

void OffloadRecord::line(const QByteArray& text)
{
    // The result is not checked here: QSaveFile remembers a failed write and commit() then returns
    // false.
    record_->write(text + '\n');
}
