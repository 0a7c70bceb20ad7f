#include "replica/rclone_store.h"

#include "copy/copy_policy.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "replica/rclone_process.h"
#include "replica/remote_key.h"
#include "replica/replica_target.h"

#include <QElapsedTimer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <filesystem>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// rclone creates a missing bucket before an upload. A bucket the station
// does not find is a typo or a store not yet set up, never something to
// make: without the check the upload is refused with NoSuchBucket, named
// as such, and the unit stays red. (Other backends ignore the option.)
const char* const NO_BUCKET_CREATION = "--s3-no-check-bucket";

// Objects sent and read back at once. rclone's defaults (4 transfers)
// leave a batch of small photos waiting on one request after another: on a
// loopback gateway 1,000 photos were read back in 12.5 s with them, 3.8 s
// with 16; big videos go no faster or slower.
const char* const PARALLEL = "16";

// A list of keys for --files-from-raw, alive while it is used.
class KeyList {
public:
    explicit KeyList(const QStringList& keys)
    {
        if (!file_.open())
            throw ReplicaError({ReplicaFault::Code::other, "cannot write a temporary list of files"});
        for (const QString& key : keys)
            file_.write(key.toUtf8() + '\n');
        file_.flush();
    }
    QString path() const { return file_.fileName(); }

private:
    QTemporaryFile file_;
};

// Files whose key is not their name in NoConvert, linked under their keys
// in a folder of their own, so rclone reads each by its key and never gets
// the drive's bytes of a name (a line feed, a byte that is not UTF-8).
// Where the system makes no link, a hard link or, last, a copy stands in:
// the read-back proves whatever was sent.
class KeyedSources {
public:
    // The path rclone reads `stored` of `local_root` from, as `key`.
    QString add(const QString& local_root, const QByteArray& stored, const QString& key)
    {
        if (!folder_)
            folder_ = std::make_unique<QTemporaryDir>();
        if (!folder_->isValid())
            throw ReplicaError({ReplicaFault::Code::other, "cannot make a temporary folder for the keys"});
        const fs::path source = path_from_text(local_root) / fs::u8path(stored.toStdString());
        const fs::path link = path_from_text(root() + '/' + key);
        std::error_code error;
        fs::create_directories(link.parent_path(), error);
        fs::remove(link, error);
        fs::create_symlink(source, link, error);
        if (error)
            fs::create_hard_link(source, link, error);
        if (error && !fs::copy_file(source, link, error))
            throw ReplicaError({ReplicaFault::Code::other, "cannot stage " + key + " for the replica: "
                                                               + QString::fromStdString(error.message())});
        return root() + '/' + key;
    }
    QString root() const { return folder_ ? folder_->path() : QString(); }

private:
    std::unique_ptr<QTemporaryDir> folder_;
};

void throw_on_fault(const RcloneProcess::Result& result)
{
    if (const std::optional<ReplicaFault> fault = RcloneProcess::fault_of(result))
        throw ReplicaError(*fault);
}

// A run that must succeed as a whole (listing, reading back).
void require_success(const RcloneProcess::Result& result)
{
    throw_on_fault(result);
    if (result.exit_code != 0)
        throw ReplicaError({ReplicaFault::Code::other,
                            result.errors.isEmpty() ? QStringLiteral("rclone failed")
                                                    : result.errors.last()});
}

QString parent_of(const QString& key)
{
    const int slash = key.lastIndexOf('/');
    return slash < 0 ? QString() : key.left(slash + 1);
}

QString name_of(const QString& key)
{
    return key.mid(key.lastIndexOf('/') + 1);
}

}  // namespace

RcloneStore::RcloneStore(QString root, RcloneProcess::Watch watch, Hooks hooks)
    : root_(std::move(root)), watch_(std::move(watch)), hooks_(std::move(hooks))
{
}

QString RcloneStore::remote(const QString& key) const
{
    return root_.endsWith(':') || root_.endsWith('/') ? root_ + key : root_ + '/' + key;
}

// One listing per folder of the batch rather than a request per key: a
// thousand photos in one folder cost one listing.
std::set<QString> RcloneStore::existing(const QStringList& keys)
{
    std::map<QString, QStringList> by_folder;
    for (const QString& key : keys)
        by_folder[parent_of(key)] << key;
    std::set<QString> found;
    for (const auto& [folder, wanted] : by_folder) {
        const std::set<QString> names = names_in(folder);
        for (const QString& key : wanted)
            if (names.count(name_of(key)))
                found.insert(key);
    }
    return found;
}

std::set<QString> RcloneStore::names_in(const QString& folder)
{
    const RcloneProcess::Result result = RcloneProcess::run(
        {"lsjson", "--files-only", "--no-mimetype", "--no-modtime", remote(folder)}, {}, watch_);
    // A folder that does not exist yet holds nothing.
    if (result.exit_code == 3)
        return {};
    require_success(result);
    std::set<QString> names;
    for (const QJsonValue& entry : QJsonDocument::fromJson(result.output).array())
        names.insert(entry.toObject().value("Name").toString());
    return names;
}

// The SHA-256 of each key's bytes as the remote serves them, read back
// whole (no hash the remote keeps on its own is trusted).
std::map<QString, QString> RcloneStore::stored_sha256(const QStringList& keys)
{
    if (keys.isEmpty())
        return {};
    KeyList list(keys);
    const RcloneProcess::Result result = RcloneProcess::run(
        {"hashsum", "sha256", "--download", "--transfers", PARALLEL, "--files-from-raw", list.path(), root_}, {},
        watch_);
    throw_on_fault(result);
    std::map<QString, QString> hashes;
    for (const QByteArray& line : result.output.split('\n')) {
        const int gap = line.indexOf("  ");
        if (gap == 64)
            hashes[QString::fromUtf8(line.mid(gap + 2))] = QString::fromLatin1(line.left(64));
    }
    return hashes;
}

// The first key of the form "name (2).ext" that is free or holds the same
// bytes (`same_found`).
QString RcloneStore::free_key_beside(const QString& key, const QString& sha256, bool& same_found)
{
    same_found = false;
    for (int number = 2; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const QString candidate = parent_of(key)
            + QString::fromStdString(copy_policy::beside_name(name_of(key).toStdString(), number));
        if (existing({candidate}).empty())
            return candidate;
        if (stored_sha256({candidate})[candidate] == sha256) {
            same_found = true;
            return candidate;
        }
    }
    throw ReplicaError({ReplicaFault::Code::other, "no free name beside " + key});
}

void RcloneStore::upload_batch(const QString& local_root, const QStringList& keys,
                               const Progress& progress)
{
    if (keys.isEmpty())
        return;
    KeyList list(keys);
    const RcloneProcess::Result result = RcloneProcess::run(
        // The destination's folders are listed, not each file looked up;
        // a file staged under its key is read through its link.
        {"copy", "--immutable", NO_BUCKET_CREATION, "--copy-links", "--transfers", PARALLEL, "--checkers",
         PARALLEL, "--files-from-raw", list.path(), local_root, root_},
        progress, watch_);
    // Files that failed alone are found out by the read-back.
    throw_on_fault(result);
}

void RcloneStore::upload_one(const QString& local_path, const QString& key)
{
    const RcloneProcess::Result result =
        RcloneProcess::run({"copyto", "--immutable", NO_BUCKET_CREATION, "--copy-links", local_path, remote(key)},
                           {}, watch_);
    throw_on_fault(result);
}

std::vector<StoreOutcome> RcloneStore::replicate(const std::vector<ReplicaItem>& items,
                                                 const Progress& progress)
{
    std::vector<StoreOutcome> outcomes;
    // Where a batch's time goes, told once per batch.
    QElapsedTimer phase;
    phase.start();
    double listing = 0, copying = 0, reading_back = 0;
    std::int64_t bytes = 0;
    // Files of one NoConvert folder go in one run.
    std::map<QString, std::vector<const ReplicaItem*>> by_root;
    for (const ReplicaItem& item : items)
        by_root[item.local_root].push_back(&item);
    for (const auto& [local_root, group] : by_root) {
        KeyedSources keyed;
        std::map<std::int64_t, QString> key_of;
        QStringList keys;
        for (const ReplicaItem* item : group) {
            key_of[item->id] = remote_key::of(item->stored);
            keys << key_of[item->id];
        }
        const std::set<QString> taken = existing(keys);
        QStringList taken_keys;
        for (const QString& key : keys)
            if (taken.count(key))
                taken_keys << key;
        const std::map<QString, QString> taken_hashes = stored_sha256(taken_keys);
        listing += phase.restart() / 1000.0;

        QStringList plain;   // copied under their own names
        QStringList spelled;   // copied from their links under their keys
        for (const ReplicaItem* item : group) {
            QString& key = key_of[item->id];
            const bool own_name = key.toUtf8() == item->stored;
            if (taken.count(key)) {
                const auto found = taken_hashes.find(key);
                if (found == taken_hashes.end() || found->second != item->sha256) {
                    bool same = false;
                    const QString beside = free_key_beside(key, item->sha256, same);
                    if (!same)
                        upload_one(own_name ? local_root + '/' + key : keyed.add(local_root, item->stored, key),
                                   beside);
                    key = beside;
                }
            } else if (own_name) {
                plain << key;
            } else {
                keyed.add(local_root, item->stored, key);
                spelled << key;
            }
        }
        copying += phase.restart() / 1000.0;   // those sent beside another
        if (hooks_.before_upload)
            hooks_.before_upload();
        phase.restart();
        upload_batch(local_root, plain, progress);
        upload_batch(keyed.root(), spelled, progress);
        copying += phase.restart() / 1000.0;
        if (hooks_.after_upload)
            hooks_.after_upload();
        phase.restart();

        QStringList all_keys;
        for (const ReplicaItem* item : group)
            all_keys << key_of[item->id];
        const std::map<QString, QString> stored = stored_sha256(all_keys);
        reading_back += phase.restart() / 1000.0;
        for (const ReplicaItem* item : group) {
            bytes += item->size;
            StoreOutcome outcome{item->id, false, key_of[item->id].toUtf8(), {}};
            const auto found = stored.find(key_of[item->id]);
            if (found == stored.end())
                outcome.reason = "not found at the replica after the copy";
            else if (found->second != item->sha256)
                outcome.reason = "the replica's bytes differ from the drive's";
            else
                outcome.verified = true;
            outcomes.push_back(outcome);
        }
    }
    diagnostics::print_line(QStringLiteral("Replica %1: %2 file(s), %3 MB: listing %4 s, copy %5 s, read-back %6 s")
                                .arg(replica_target::shown(root_))
                                .arg(items.size())
                                .arg(bytes / 1e6, 0, 'f', 1)
                                .arg(listing, 0, 'f', 2)
                                .arg(copying, 0, 'f', 2)
                                .arg(reading_back, 0, 'f', 2));
    return outcomes;
}

