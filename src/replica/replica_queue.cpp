#include "replica/replica_queue.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

namespace {

const char* const SCHEMA = R"(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=FULL;
CREATE TABLE IF NOT EXISTS replica_file(
    id INTEGER PRIMARY KEY,
    insertion TEXT NOT NULL,
    target TEXT NOT NULL,
    local_root TEXT NOT NULL,
    stored BLOB NOT NULL,
    sha256 TEXT NOT NULL,
    size INTEGER NOT NULL,
    remote_key BLOB,
    verified_at TEXT,
    UNIQUE(insertion, target, stored));
CREATE INDEX IF NOT EXISTS replica_waiting ON replica_file(target, verified_at);
CREATE INDEX IF NOT EXISTS replica_of_insertion ON replica_file(insertion, target, verified_at);
CREATE TABLE IF NOT EXISTS replica_fault(target TEXT PRIMARY KEY, code INTEGER NOT NULL, detail TEXT NOT NULL);
)";

// Files ready to go: not verified, and not held back for the rest of
// their insertion.
const char* const READY = "verified_at IS NULL AND (after_files = 0 OR NOT EXISTS ("
                          "SELECT 1 FROM replica_file other WHERE other.insertion = replica_file.insertion "
                          "AND other.target = replica_file.target AND other.after_files = 0 "
                          "AND other.verified_at IS NULL))";

class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            throw ReplicaQueueError(std::string("replica queue: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(statement_, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
        return *this;
    }
    // Names as the drive has them, whatever their encoding.
    Statement& bind(int index, const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            sqlite3_bind_zeroblob(statement_, index, 0);
        else
            sqlite3_bind_blob(statement_, index, bytes.constData(), bytes.size(), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    // True while a row is there.
    bool step()
    {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            throw ReplicaQueueError(std::string("replica queue: ")
                                    + sqlite3_errmsg(sqlite3_db_handle(statement_)));
        return false;
    }
    QString text(int column) const
    {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return bytes ? QString::fromUtf8(bytes, sqlite3_column_bytes(statement_, column)) : QString();
    }
    QByteArray bytes(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return data ? QByteArray(data, sqlite3_column_bytes(statement_, column)) : QByteArray();
    }
    std::int64_t number(int column) const { return sqlite3_column_int64(statement_, column); }
    bool is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    // Ready to be bound and stepped again.
    void reset()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

class SqliteReplicaQueue : public ReplicaQueue {
public:
    explicit SqliteReplicaQueue(const QString& file)
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (sqlite3_open_v2(file.toUtf8().constData(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr)
            != SQLITE_OK) {
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw ReplicaQueueError("Cannot open the replica queue " + file.toStdString() + ": " + why);
        }
        sqlite3_busy_timeout(db_, 10000);
        execute(SCHEMA);
        add_after_files_column();
        names_as_bytes();
    }
    ~SqliteReplicaQueue() override { sqlite3_close(db_); }

    void add(const std::vector<ReplicaItem>& items) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        execute("BEGIN IMMEDIATE");
        try {
            Statement insert(db_, "INSERT OR IGNORE INTO replica_file(insertion, target, local_root, "
                                  "stored, sha256, size, after_files) VALUES(?,?,?,?,?,?,?)");
            for (const ReplicaItem& item : items) {
                insert.bind(1, item.insertion).bind(2, item.target).bind(3, item.local_root);
                insert.bind(4, item.stored).bind(5, item.sha256).bind(6, item.size);
                insert.bind(7, std::int64_t(item.after_files)).step();
                insert.reset();
            }
            execute("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    std::vector<QString> waiting_targets() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string sql = std::string("SELECT DISTINCT target FROM replica_file WHERE ") + READY
            + " ORDER BY target";
        Statement select(db_, sql.c_str());
        std::vector<QString> targets;
        while (select.step())
            targets.push_back(select.text(0));
        return targets;
    }

    std::vector<ReplicaItem> waiting(const QString& target, int limit) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string sql = std::string("SELECT id, insertion, target, local_root, stored, sha256, "
                                            "size, after_files FROM replica_file WHERE target = ? AND ")
            + READY + " ORDER BY id LIMIT ?";
        Statement select(db_, sql.c_str());
        select.bind(1, target).bind(2, std::int64_t(limit));
        std::vector<ReplicaItem> items;
        while (select.step())
            items.push_back(ReplicaItem{select.number(0), select.text(1), select.text(2),
                                        select.text(3), select.bytes(4), select.text(5),
                                        select.number(6), select.number(7) != 0});
        return items;
    }

    using ReplicaQueue::mark_verified;
    void mark_verified(const std::vector<Proven>& proven) override
    {
        if (proven.empty())
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        execute("BEGIN IMMEDIATE");
        try {
            Statement update(db_, "UPDATE replica_file SET remote_key = ?, verified_at = ? WHERE id = ?");
            for (const Proven& file : proven) {
                update.bind(1, file.key).bind(2, now).bind(3, file.id);
                update.step();
                update.reset();
            }
            execute("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void note_fault(const QString& target, const ReplicaFault& fault) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fault.any()) {
            Statement remove(db_, "DELETE FROM replica_fault WHERE target = ?");
            remove.bind(1, target).step();
            return;
        }
        Statement upsert(db_, "INSERT INTO replica_fault(target, code, detail) VALUES(?, ?, ?) "
                              "ON CONFLICT(target) DO UPDATE SET code = excluded.code, "
                              "detail = excluded.detail");
        upsert.bind(1, target).bind(2, std::int64_t(fault.code)).bind(3, fault.detail).step();
    }

    ReplicaSummary summary(const QString& insertion) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ReplicaSummary summary;
        Statement select(db_, "SELECT after_files, count(*), count(verified_at), coalesce(sum(size), 0), "
                              "coalesce(sum(CASE WHEN verified_at IS NULL THEN 0 ELSE size END), 0) "
                              "FROM replica_file WHERE insertion = ? GROUP BY after_files");
        select.bind(1, insertion);
        while (select.step()) {
            if (select.number(0) != 0) {
                summary.records_total = int(select.number(1));
                summary.records_verified = int(select.number(2));
                continue;
            }
            summary.total = int(select.number(1));
            summary.verified = int(select.number(2));
            summary.bytes_total = select.number(3);
            summary.bytes_verified = select.number(4);
        }
        Statement fault(db_, "SELECT f.code, f.detail FROM replica_fault f WHERE f.target IN "
                             "(SELECT target FROM replica_file WHERE insertion = ? "
                             "AND verified_at IS NULL) ORDER BY f.target LIMIT 1");
        fault.bind(1, insertion);
        if (fault.step()) {
            const auto code = fault.number(0);
            summary.fault.code = code > 0 && code <= std::int64_t(ReplicaFault::Code::last)
                ? ReplicaFault::Code(code) : ReplicaFault::Code::other;
            summary.fault.detail = fault.text(1);
        }
        return summary;
    }

    std::optional<QByteArray> key_of(const QString& insertion, const QString& target,
                                     const QByteArray& stored) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement select(db_, "SELECT remote_key FROM replica_file WHERE insertion = ? AND target = ? "
                              "AND stored = ? AND verified_at IS NOT NULL");
        select.bind(1, insertion).bind(2, target).bind(3, stored);
        if (select.step())
            return select.bytes(0);
        return std::nullopt;
    }

private:
    // Queues written before files could be held back lack the column.
    void add_after_files_column()
    {
        Statement columns(db_, "SELECT 1 FROM pragma_table_info('replica_file') WHERE name = 'after_files'");
        if (!columns.step())
            execute("ALTER TABLE replica_file ADD COLUMN after_files INTEGER NOT NULL DEFAULT 0");
    }

    // Queues written while names were kept as text hold them as text,
    // which a name given as bytes never equals: they become bytes once.
    void names_as_bytes()
    {
        {
            Statement version(db_, "PRAGMA user_version");
            if (version.step() && version.number(0) >= 1)
                return;
        }
        try {
            execute("BEGIN IMMEDIATE; "
                    "UPDATE replica_file SET stored = CAST(stored AS BLOB) WHERE typeof(stored) = 'text'; "
                    "UPDATE replica_file SET remote_key = CAST(remote_key AS BLOB) "
                    "WHERE typeof(remote_key) = 'text'; "
                    "PRAGMA user_version = 1; COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    void execute(const char* sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string why = message ? message : "unknown error";
            sqlite3_free(message);
            throw ReplicaQueueError("replica queue: " + why);
        }
    }

    // Keeps the steps of one call together: without it, another thread's statement on the shared
    // connection could land inside add()'s transaction.
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace

std::unique_ptr<ReplicaQueue> open_sqlite_replica_queue(const QString& file)
{
    return std::make_unique<SqliteReplicaQueue>(file);
}

// Takes the parent of the record folder: "/data/records" gives "/data/replicas.sqlite".
QString default_replica_queue_file(const QString& record_folder)
{
    return QFileInfo(record_folder).absolutePath() + "/replicas.sqlite";
}
