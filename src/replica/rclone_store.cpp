#include "replica/rclone_store.h"

#include "copy/copy_policy.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "replica/rclone_process.h"
#include "replica/remote_key.h"
#include "replica/replica_target.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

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
        // rclone opens the file by its name in another process, so bytes still in Qt's buffer
        // would be missing from its list.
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

// Single files that failed raise nothing here, even with an exit code other than 0; after an
// upload the read-back finds them.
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

// Keeps the final slash, so parent_of(key) + name_of(key) gives the key back: "A/B/c.mxf" splits
// into "A/B/" and "c.mxf", and "c.mxf" into an empty string and itself.
QString parent_of(const QString& key)
{
    const int slash = key.lastIndexOf('/');
    return slash < 0 ? QString() : key.left(slash + 1);
}

QString name_of(const QString& key)
{
    return key.mid(key.lastIndexOf('/') + 1);
}

// A file's own hashes in NoConvert, each read at most once, for comparing
// with the hashes a remote keeps (which are seldom SHA-256).
class LocalDigests {
public:
    explicit LocalDigests(const ReplicaItem& item) : item_(item) {}
    // Empty when the file cannot be read.
    QString of(QCryptographicHash::Algorithm algorithm)
    {
        const auto known = digests_.find(algorithm);
        if (known != digests_.end())
            return known->second;
        return digests_[algorithm] = read(algorithm);
    }

private:
    QString read(QCryptographicHash::Algorithm algorithm) const
    {
        std::ifstream in(path_from_text(item_.local_root) / fs::u8path(item_.stored.toStdString()), std::ios::binary);
        QCryptographicHash hash(algorithm);
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
            hash.addData(buffer.data(), int(in.gcount()));
        return in.eof() && !in.bad() ? QString::fromLatin1(hash.result().toHex()) : QString();
    }

    const ReplicaItem& item_;
    std::map<QCryptographicHash::Algorithm, QString> digests_;
};

enum class Alike { yes, no, unknown };

// Whether an object of the file's size holds its bytes, by the hashes the
// remote keeps of it; unknown when it keeps none (or the file is unreadable).
Alike by_kept_hash(const QJsonObject& kept, const ReplicaItem& item, LocalDigests& local)
{
    const auto verdict = [](const QString& theirs, const QString& ours) {
        return ours.isEmpty() ? Alike::unknown : theirs.compare(ours, Qt::CaseInsensitive) == 0 ? Alike::yes : Alike::no;
    };
    if (const QString sha256 = kept.value("sha256").toString(); !sha256.isEmpty())
        return verdict(sha256, item.sha256);
    if (const QString md5 = kept.value("md5").toString(); !md5.isEmpty())
        return verdict(md5, local.of(QCryptographicHash::Md5));
    if (const QString sha1 = kept.value("sha1").toString(); !sha1.isEmpty())
        return verdict(sha1, local.of(QCryptographicHash::Sha1));
    return Alike::unknown;
}

}  // namespace

RcloneStore::RcloneStore(QString root, RcloneProcess::Watch watch, Hooks hooks)
    : root_(std::move(root)), watch_(std::move(watch)), hooks_(std::move(hooks))
{
}

// No slash is put after a bare "central:", since on some remotes "central:/a" means an absolute
// path: "central:" gives "central:a", "central:offloads" gives "central:offloads/a".
QString RcloneStore::remote(const QString& key) const
{
    return root_.endsWith(':') || root_.endsWith('/') ? root_ + key : root_ + '/' + key;
}

// The size of every object in the folders of `keys`, by key: one listing
// per folder rather than a request per key (a thousand photos in one folder
// cost one listing, and so do a name's twenty versions).
std::map<QString, std::int64_t> RcloneStore::listed_sizes(const QStringList& keys)
{
    std::set<QString> folders;
    for (const QString& key : keys)
        folders.insert(parent_of(key));
    std::map<QString, std::int64_t> sizes;
    for (const QString& folder : folders)
        for (const auto& [name, size] : sizes_in(folder))
            sizes[folder + name] = size;
    return sizes;
}

std::map<QString, std::int64_t> RcloneStore::sizes_in(const QString& folder)
{
    const RcloneProcess::Result result = RcloneProcess::run(
        {"lsjson", "--files-only", "--no-mimetype", "--no-modtime", remote(folder)}, {}, watch_);
    // A folder that does not exist yet holds nothing.
    if (result.exit_code == 3)
        return {};
    require_success(result);
    std::map<QString, std::int64_t> sizes;
    for (const QJsonValue& entry : QJsonDocument::fromJson(result.output).array())
        sizes[entry.toObject().value("Name").toString()] = std::int64_t(entry.toObject().value("Size").toDouble());
    return sizes;
}

// The hashes the remote keeps of `keys` (S3: the MD5 of an object sent
// whole), told without reading the objects; none for a key it keeps none of.
std::map<QString, QJsonObject> RcloneStore::kept_hashes(const QStringList& keys)
{
    if (keys.isEmpty())
        return {};
    KeyList list(keys);
    const RcloneProcess::Result result = RcloneProcess::run(
        // Every kind the backend keeps (naming one it lacks is an error).
        {"lsjson", "--recursive", "--files-only", "--no-mimetype", "--no-modtime", "--hash", "--files-from-raw",
         list.path(), root_},
        {}, watch_);
    // Without them the objects are read back instead.
    throw_on_fault(result);
    std::map<QString, QJsonObject> hashes;
    for (const QJsonValue& entry : QJsonDocument::fromJson(result.output).array())
        hashes[entry.toObject().value("Path").toString()] = entry.toObject().value("Hashes").toObject();
    return hashes;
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

// Which taken names of each chain hold its file's bytes (item id, key):
// told by size, then by a hash the remote keeps, and only where it keeps
// none by reading the object back, all of a batch in one run each.
std::set<std::pair<std::int64_t, QString>> RcloneStore::holding_the_same(
    const std::vector<BesideChain>& chains, const std::map<QString, std::int64_t>& sizes)
{
    std::set<QString> alike;   // of the file's size
    for (const BesideChain& chain : chains)
        for (const QString& key : chain.taken)
            if (sizes.at(key) == chain.item->size)
                alike.insert(key);
    const std::map<QString, QJsonObject> kept = kept_hashes(QStringList(alike.begin(), alike.end()));
    std::set<std::pair<std::int64_t, QString>> same;
    std::vector<std::pair<const ReplicaItem*, QString>> unknown;
    std::set<QString> to_read;
    for (const BesideChain& chain : chains) {
        LocalDigests local(*chain.item);
        for (const QString& key : chain.taken) {
            if (!alike.count(key) || sizes.at(key) != chain.item->size)
                continue;
            const auto hashes = kept.find(key);
            const Alike verdict =
                by_kept_hash(hashes == kept.end() ? QJsonObject() : hashes->second, *chain.item, local);
            if (verdict == Alike::yes)
                same.insert({chain.item->id, key});
            else if (verdict == Alike::unknown) {
                unknown.push_back({chain.item, key});
                to_read.insert(key);
            }
        }
    }
    const std::map<QString, QString> read = stored_sha256(QStringList(to_read.begin(), to_read.end()));
    for (const auto& [item, key] : unknown) {
        const auto found = read.find(key);
        if (found != read.end() && found->second == item->sha256)
            same.insert({item->id, key});
    }
    return same;
}

// `key` (taken) and the names beside it that are taken too, up to the first
// one free at the remote and not meant for another file of the batch.
RcloneStore::BesideChain RcloneStore::chain_beside(const ReplicaItem* item, const QString& key,
                                                   const std::map<QString, std::int64_t>& sizes,
                                                   std::set<QString>& claimed)
{
    BesideChain chain{item, {key}, {}};
    for (int number = 2; number <= copy_policy::MAX_BESIDE_NAMES; ++number) {
        const QString candidate = parent_of(key)
            + QString::fromStdString(copy_policy::beside_name(name_of(key).toStdString(), number));
        if (sizes.count(candidate)) {
            chain.taken << candidate;
        } else if (claimed.insert(candidate).second) {
            chain.free = candidate;
            return chain;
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
        const std::map<QString, std::int64_t> sizes = listed_sizes(keys);
        QStringList plain;     // copied under their own names
        QStringList spelled;   // copied from their links under their keys
        std::set<QString> claimed(keys.begin(), keys.end());
        std::vector<BesideChain> chains;
        for (const ReplicaItem* item : group) {
            const QString& key = key_of[item->id];
            if (sizes.count(key)) {
                chains.push_back(chain_beside(item, key, sizes, claimed));
            } else if (key.toUtf8() == item->stored) {
                plain << key;
            } else {
                keyed.add(local_root, item->stored, key);
                spelled << key;
            }
        }
        const std::set<std::pair<std::int64_t, QString>> same = holding_the_same(chains, sizes);
        for (const BesideChain& chain : chains) {
            QString& key = key_of[chain.item->id];
            const auto stored = std::find_if(chain.taken.begin(), chain.taken.end(), [&](const QString& taken) {
                return same.count({chain.item->id, taken}) > 0;
            });
            key = stored != chain.taken.end() ? *stored : chain.free;
            if (stored == chain.taken.end()) {
                keyed.add(local_root, chain.item->stored, key);
                spelled << key;
            }
        }
        listing += phase.restart() / 1000.0;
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

