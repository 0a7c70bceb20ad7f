#include "replica/folder_store.h"

#include "copy/file_copier.h"
#include "platform/file_system.h"

#include <QFileInfo>
#include <QList>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

ReplicaError folder_missing(const QString& root)
{
    return ReplicaError({ReplicaFault::Code::unreachable,
                         "the folder " + root + " is not there (is its disk mounted?)"});
}

// A name of a path in NoConvert as the file system takes it: the
// drive's bytes (UTF-8 on Windows, as the copier keeps them).
fs::path name_path(const QByteArray& name)
{
    return fs::u8path(name.toStdString());
}

// Copies one file of a NoConvert folder into the copier's destination under
// the same relative path, folder by folder, as the drive is copied.
void copy_one(FileCopier& copier, const QString& local_root, const QByteArray& stored,
              const FileCopier::Progress& progress)
{
    const QList<QByteArray> parts = stored.split('/');
    SourceFolder folder = SourceFolder::open_root(path_from_text(local_root));
    int entered = 0;
    try {
        for (int i = 0; i + 1 < parts.size(); ++i) {
            const SourceEntry entry = folder.open(name_path(parts[i]));
            if (entry.kind() != SourceKind::folder)
                throw SourceError("not a folder: " + parts[i].toStdString());
            folder = entry.open_folder();
            copier.enter_folder(name_path(parts[i]));
            ++entered;
        }
        const SourceEntry file = folder.open(name_path(parts.last()));
        if (file.kind() != SourceKind::file)
            throw SourceError("not a file: " + stored.toStdString());
        copier.copy(file, name_path(parts.last()), stored.toStdString(), progress);
    } catch (...) {
        for (; entered > 0; --entered)
            copier.leave_folder();
        throw;
    }
    for (; entered > 0; --entered)
        copier.leave_folder();
}

}  // namespace

FolderStore::FolderStore(QString root, Options options)
    : root_(std::move(root)), options_(std::move(options))
{
}

std::vector<StoreOutcome> FolderStore::replicate(const std::vector<ReplicaItem>& items,
                                                 const Progress& progress)
{
    if (!QFileInfo(root_).isDir())
        throw folder_missing(root_);
    std::map<std::string, CopiedFile> placed;
    CopierSettings settings;
    settings.read_back = true;
    settings.allow_memory_destination = options_.allow_memory_destination;
    settings.temporaries_list = options_.temporaries_list;
    settings.stopped = options_.stopped;
    settings.file_placed = [&placed](const CopiedFile& file) { placed[file.route] = file; };

    StoreProgress figures;
    for (const ReplicaItem& item : items)
        figures.bytes_total += item.size;
    std::map<std::int64_t, QString> unreadable;
    try {
        FileCopier copier(path_from_text(root_), settings);
        for (const ReplicaItem& item : items) {
            const std::int64_t before = figures.bytes_done;
            try {
                copy_one(copier, item.local_root, item.stored,
                         [&](std::uint64_t done, std::uint64_t) {
                             figures.bytes_done = before + std::int64_t(done);
                             if (progress)
                                 progress(figures);
                         });
            } catch (const SourceError& e) {
                unreadable[item.id] = QString::fromStdString(e.what());
            } catch (const std::system_error& e) {
                unreadable[item.id] = QString::fromStdString(e.what());
            }
            figures.bytes_done = before + item.size;
        }
        copier.finish();
    } catch (const CopyError& e) {
        throw ReplicaError({ReplicaFault::Code::other, QString::fromStdString(e.what())});
    } catch (const std::system_error& e) {
        throw ReplicaError({ReplicaFault::Code::other, QString::fromStdString(e.what())});
    }

    std::vector<StoreOutcome> outcomes;
    for (const ReplicaItem& item : items) {
        StoreOutcome outcome{item.id, false, item.stored, unreadable[item.id]};
        const auto found = placed.find(item.stored.toStdString());
        if (found != placed.end()) {
            outcome.key = QByteArray::fromStdString(found->second.stored);
            // The copier hashed the bytes it read and compared its read-back
            // with them; those must be the drive's.
            outcome.verified = QString::fromStdString(found->second.sha256) == item.sha256;
            if (!outcome.verified)
                outcome.reason = "the NoConvert copy differs from the drive's bytes";
        } else if (outcome.reason.isEmpty()) {
            outcome.reason = "not stored at the replica";
        }
        outcomes.push_back(outcome);
    }
    return outcomes;
}

