#pragma once

#include "replica/rclone_process.h"
#include "replica/remote_store.h"

#include <functional>
#include <map>
#include <set>

// A replica that rclone reaches ("remote:path", from rclone's own
// configuration). Each file goes to the key remote_key::of its path; one
// whose key is not its path is sent from a link named by its key, so rclone
// never gets a name it cannot take. Per batch: the keys already taken are found by listing
// each folder of the batch once; one that
// holds the same bytes counts as stored, one that holds other bytes sends
// the file beside it; the rest are copied with --immutable (rclone refuses
// to modify an existing object); then every key is read back from the
// remote (hashsum sha256 --download) and compared with the drive's SHA-256.
class RcloneStore : public RemoteStore {
public:
    // Tests only: run after the keys are looked at and before the copy, and
    // between the copy and the read-back.
    struct Hooks {
        std::function<void()> before_upload;
        std::function<void()> after_upload;
    };
    RcloneStore(QString root, RcloneProcess::Watch watch, Hooks hooks = {});
    std::vector<StoreOutcome> replicate(const std::vector<ReplicaItem>& items,
                                        const Progress& progress) override;

private:
    QString remote(const QString& key) const;
    std::set<QString> existing(const QStringList& keys);
    std::set<QString> names_in(const QString& folder);
    std::map<QString, QString> stored_sha256(const QStringList& keys);
    QString free_key_beside(const QString& key, const QString& sha256, bool& same_found);
    void upload_batch(const QString& local_root, const QStringList& keys, const Progress& progress);
    void upload_one(const QString& local_path, const QString& key);

    QString root_;
    RcloneProcess::Watch watch_;
    Hooks hooks_;
};
