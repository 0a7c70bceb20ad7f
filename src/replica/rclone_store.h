#pragma once

#include "replica/rclone_process.h"
#include "replica/remote_store.h"

#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

// A replica that rclone reaches ("remote:path", from rclone's own
// configuration). Each file goes to the key remote_key::of its path; one
// whose key is not its path is sent from a link named by its key, so rclone
// never gets a name it cannot take. Per batch: the keys already taken are
// found by listing each folder of the batch once, with the objects' sizes;
// a taken key and the names beside it ("name (2).ext", ...) are told apart
// by size, then by the hash the remote keeps, and only where it keeps none
// by reading the object. One that holds the same bytes counts as stored;
// otherwise the file goes under the first free name beside it. Then every
// file is copied with --immutable (rclone refuses to modify an existing
// object) and every key read back from the remote (hashsum sha256
// --download) and compared with the drive's SHA-256.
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
    // One taken key of a batch and the names beside it that are taken too,
    // in order, up to the first free one.
    struct BesideChain {
        const ReplicaItem* item;
        QStringList taken;
        QString free;
    };
    QString remote(const QString& key) const;
    std::map<QString, std::int64_t> listed_sizes(const QStringList& keys);
    std::map<QString, std::int64_t> sizes_in(const QString& folder);
    std::map<QString, QJsonObject> kept_hashes(const QStringList& keys);
    std::map<QString, QString> stored_sha256(const QStringList& keys);
    BesideChain chain_beside(const ReplicaItem* item, const QString& key,
                             const std::map<QString, std::int64_t>& sizes, std::set<QString>& claimed);
    std::set<std::pair<std::int64_t, QString>> holding_the_same(const std::vector<BesideChain>& chains,
                                                                const std::map<QString, std::int64_t>& sizes);
    void upload_batch(const QString& local_root, const QStringList& keys, const Progress& progress);

    QString root_;
    RcloneProcess::Watch watch_;
    Hooks hooks_;
};
