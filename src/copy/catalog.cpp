#include "copy/catalog.h"

#include "copy/record_format.h"
#include "copy/record_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const char* const SCHEMA = R"(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS insertions(
    id INTEGER PRIMARY KEY,
    record TEXT,
    drive_root BLOB, no_convert BLOB NOT NULL, label BLOB, uuid BLOB,
    started TEXT, ended TEXT, result TEXT);
CREATE TABLE IF NOT EXISTS files(
    id INTEGER PRIMARY KEY,
    insertion INTEGER NOT NULL REFERENCES insertions(id),
    drive BLOB NOT NULL, no_convert BLOB NOT NULL,
    route BLOB NOT NULL, stored BLOB NOT NULL,
    size INTEGER NOT NULL, modified_ns INTEGER NOT NULL,
    sha256 TEXT NOT NULL, outcome TEXT NOT NULL,
    drive_inode INTEGER, drive_generation INTEGER, drive_born_ns INTEGER, drive_changed_ns INTEGER,
    stored_device INTEGER, stored_inode INTEGER, stored_modified_ns INTEGER, stored_changed_ns INTEGER);
CREATE INDEX IF NOT EXISTS files_of_drive_file
    ON files(drive, no_convert, route, stored, size, modified_ns);
CREATE INDEX IF NOT EXISTS files_of_insertion ON files(insertion);
)";

// Key of the marker row in meta. Its presence alone counts; the value is not looked at.
const char* const IMPORTED = "records imported";

// Rows looked at for one drive file: units cloned from one image may each
// have found the same file (a settings file of the image) under one name.
constexpr int MOST_RECORDED = 8;

// Who a drive file and its copy were when their bytes were found the same;
// a catalog made before lacks them, and its rows vouch for nothing.
const char* const IDENTITY_COLUMNS[] = {
    "drive_inode", "drive_generation", "drive_born_ns", "drive_changed_ns",
    "stored_device", "stored_inode", "stored_modified_ns", "stored_changed_ns"};

template <typename T>
void bind_fact(sqlite::Statement& statement, int at, const std::optional<T>& fact)
{
    if (fact)
        statement.bind(at, static_cast<std::int64_t>(*fact));
    else
        statement.bind_null(at);
}

template <typename T>
std::optional<T> fact_of(const sqlite::Statement& statement, int column)
{
    if (statement.is_null(column))
        return std::nullopt;
    return static_cast<T>(statement.integer(column));
}

// Copies the bytes without converting any encoding, so names that are not valid UTF-8 survive the
// trip into the database and back.
std::string bytes(const QByteArray& text)
{
    return text.toStdString();
}

QByteArray bytes(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

}  // namespace

// The folder has to come without a trailing slash, since absolutePath drops only what follows the
// last one.
QString Catalog::path_beside(const QString& record_folder)
{
    return QFileInfo(record_folder).absolutePath() + "/catalog.sqlite";
}

Catalog::Catalog(const QString& path, const QString& record_folder, std::chrono::milliseconds busy_wait,
                 const StopSignal* stop)
    : db_((QDir().mkpath(QFileInfo(path).absolutePath()), QFile::encodeName(path).toStdString()),
          static_cast<int>(busy_wait.count()))
{
    // WAL: readers never wait for the writer; FULL: each commit is on
    // stable storage before it returns.
    db_.run("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    // Once set up, opening takes no write lock: a reader (the history
    // window) never waits for a copy's batch.
    if (imported()) {
        add_identity_columns();
        return;
    }
    create_schema();
    add_identity_columns();
    import_records(record_folder, stop);
}

bool Catalog::has_identity_columns()
{
    sqlite::Statement columns = db_.prepare("SELECT 1 FROM pragma_table_info('files') WHERE name = ?");
    columns.bind(1, std::string(IDENTITY_COLUMNS[std::size(IDENTITY_COLUMNS) - 1]));
    return columns.step();
}

// Once, for a catalog of an earlier version; two programs opening it at
// once add them once (the test is repeated under the write lock).
void Catalog::add_identity_columns()
{
    if (has_identity_columns())
        return;
    sqlite::WriteTransaction transaction(db_);
    if (has_identity_columns())
        return;
    for (const char* column : IDENTITY_COLUMNS)
        db_.run("ALTER TABLE files ADD COLUMN " + std::string(column) + " INTEGER");
    transaction.commit();
}

// The table is looked for first because preparing a query on meta fails in a new database that has
// no such table.
bool Catalog::imported()
{
    sqlite::Statement tables = db_.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
    if (!tables.step())
        return false;
    sqlite::Statement done = db_.prepare("SELECT 1 FROM meta WHERE key = ?");
    done.bind(1, std::string(IMPORTED));
    return done.step();
}

void Catalog::create_schema()
{
    sqlite::WriteTransaction transaction(db_);
    db_.run(SCHEMA);
    transaction.commit();
}

// Once per catalog, under the write lock: two programs starting together
// import once.
void Catalog::import_records(const QString& record_folder, const StopSignal* stop)
{
    sqlite::WriteTransaction transaction(db_);
    sqlite::Statement done = db_.prepare("SELECT value FROM meta WHERE key = ?");
    done.bind(1, std::string(IMPORTED));
    if (done.step())
        return;
    const QStringList names = QDir(record_folder).entryList({"*.txt"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (stop && stop->is_raised())
            throw Stopped{};   // the transaction rolls back
        const QString path = record_folder + '/' + name;
        const std::optional<ReadRecord> record = read_record(path);
        if (!record)
            continue;
        const std::int64_t id = begin_insertion(
            {record->drive_root, record->no_convert, record->label, record->uuid, record->started, path});
        std::vector<CopiedFile> files;
        files.reserve(record->files.size());
        for (const ReadRecord::File& file : record->files)
            files.push_back({file.stored, file.route, file.size, file.modified_ns, file.sha256,
                             record_format::outcome_of(QByteArray::fromStdString(file.outcome))});
        add_files(id, record->no_convert, drive_key(record->label, record->uuid), files);
        end_insertion(id, record->ended, record->result);
    }
    db_.prepare("INSERT INTO meta(key, value) VALUES (?, 'yes')").bind(1, std::string(IMPORTED)).run();
    transaction.commit();
}

// Leaves ended and result NULL until end_insertion fills them, so an insertion that was cut short
// stays in the history without an ending.
std::int64_t Catalog::begin_insertion(const Insertion& insertion)
{
    db_.prepare("INSERT INTO insertions(record, drive_root, no_convert, label, uuid, started) "
                "VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, QFile::encodeName(insertion.record).toStdString())
        .bind_blob(2, bytes(insertion.drive_root))
        .bind_blob(3, bytes(insertion.no_convert))
        .bind_blob(4, bytes(insertion.label))
        .bind_blob(5, bytes(insertion.uuid))
        .bind(6, bytes(insertion.started))
        .run();
    return db_.last_row();
}

void Catalog::add_files(std::int64_t insertion, const QByteArray& no_convert, const QByteArray& drive,
                        const std::vector<CopiedFile>& files)
{
    if (files.empty())
        return;
    // Inside the import's transaction, or one of its own.
    std::optional<sqlite::WriteTransaction> transaction;
    if (!db_.in_transaction())
        transaction.emplace(db_);
    sqlite::Statement insert = db_.prepare(
        "INSERT INTO files(insertion, drive, no_convert, route, stored, size, modified_ns, sha256, outcome, "
        "drive_inode, drive_generation, drive_born_ns, drive_changed_ns, "
        "stored_device, stored_inode, stored_modified_ns, stored_changed_ns) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const CopiedFile& file : files) {
        insert.bind(1, insertion)
            .bind_blob(2, bytes(drive))
            .bind_blob(3, bytes(no_convert))
            .bind_blob(4, file.route)
            .bind_blob(5, file.stored)
            .bind(6, static_cast<std::int64_t>(file.size))
            .bind(7, file.modified_ns)
            .bind(8, file.sha256)
            .bind(9, record_format::outcome_word(file.outcome).toStdString());
        bind_identities(insert, file);
        insert.run();
    }
    if (transaction)
        transaction->commit();
}

// Each fact as it was told; one not told is NULL and vouches for nothing.
void Catalog::bind_identities(sqlite::Statement& insert, const CopiedFile& file)
{
    const copy_policy::FileIdentity& drive = file.drive_identity;
    const copy_policy::FileIdentity& stored = file.stored_identity;
    bind_fact(insert, 10, drive.inode);
    bind_fact(insert, 11, drive.generation);
    bind_fact(insert, 12, drive.born_ns);
    bind_fact(insert, 13, drive.changed_ns);
    bind_fact(insert, 14, stored.device);
    bind_fact(insert, 15, stored.inode);
    bind_fact(insert, 16, stored.inode ? std::optional<std::int64_t>(stored.modified_ns) : std::nullopt);
    bind_fact(insert, 17, stored.changed_ns);
}

void Catalog::end_insertion(std::int64_t insertion, const QByteArray& ended, const QByteArray& result)
{
    db_.prepare("UPDATE insertions SET ended = ?, result = ? WHERE id = ?")
        .bind(1, bytes(ended))
        .bind(2, bytes(result))
        .bind(3, insertion)
        .run();
}

std::vector<copy_policy::Recorded> Catalog::recorded(const QByteArray& no_convert, const QByteArray& drive,
                                                       const std::string& stored, const std::string& route,
                                                       std::uint64_t size, std::int64_t modified_ns)
{
    if (drive.isEmpty())
        return {};   // no telling this drive's files from another's
    std::lock_guard<std::mutex> lock(lookup_mutex_);
    if (!lookup_)
        lookup_.emplace(db_.prepare(
            "SELECT sha256, drive_inode, drive_generation, drive_born_ns, drive_changed_ns, "
            "stored_device, stored_inode, stored_modified_ns, stored_changed_ns "
            "FROM files WHERE drive = ? AND no_convert = ? AND route = ? AND stored = ? "
            "AND size = ? AND modified_ns = ? ORDER BY id DESC LIMIT ?"));
    sqlite::Statement& query = *lookup_;
    // Reset however it ends: a statement left stepping holds a read
    // transaction open, which keeps the WAL from being checkpointed.
    struct Reset {
        sqlite::Statement& statement;
        ~Reset() { statement.reset(); }
    } reset{query};
    query.bind_blob(1, bytes(drive))
        .bind_blob(2, bytes(no_convert))
        .bind_blob(3, route)
        .bind_blob(4, stored)
        .bind(5, static_cast<std::int64_t>(size))
        .bind(6, modified_ns)
        .bind(7, static_cast<std::int64_t>(MOST_RECORDED));
    std::vector<copy_policy::Recorded> found;
    while (query.step())
        found.push_back(recorded_from(query, size, modified_ns));
    return found;
}

copy_policy::Recorded Catalog::recorded_from(const sqlite::Statement& query, std::uint64_t size,
                                             std::int64_t modified_ns)
{
    copy_policy::Recorded recorded;
    recorded.sha256 = query.text(0);
    recorded.drive.size = recorded.stored.size = size;
    recorded.drive.modified_ns = modified_ns;
    recorded.drive.inode = fact_of<std::uint64_t>(query, 1);
    recorded.drive.generation = fact_of<std::uint64_t>(query, 2);
    recorded.drive.born_ns = fact_of<std::int64_t>(query, 3);
    recorded.drive.changed_ns = fact_of<std::int64_t>(query, 4);
    recorded.stored.device = fact_of<std::uint64_t>(query, 5);
    recorded.stored.inode = fact_of<std::uint64_t>(query, 6);
    recorded.stored.modified_ns = fact_of<std::int64_t>(query, 7).value_or(0);
    recorded.stored.changed_ns = fact_of<std::int64_t>(query, 8);
    return recorded;
}

std::vector<Catalog::Listed> Catalog::insertions(int most)
{
    // The limit applies to insertions before the join, so files of older ones are not summed. The
    // left join keeps an insertion without files, and COALESCE turns its empty sums into 0. A
    // comparison yields 1 or 0, so summing it counts rows. With files of 10 bytes copied under
    // their own path, 20 copied under another and 5 present, the columns give 3 files, 2 copied, 1
    // beside, 1 present, 30 bytes copied and 5 present.
    sqlite::Statement query = db_.prepare(
        "SELECT i.id, i.record, i.drive_root, i.no_convert, i.label, i.uuid, i.started, i.ended, i.result, "
        "COUNT(f.id), "
        "COALESCE(SUM(f.outcome != 'present'), 0), "
        "COALESCE(SUM(f.outcome != 'present' AND f.route != f.stored), 0), "
        "COALESCE(SUM(f.outcome = 'present'), 0), "
        "COALESCE(SUM(CASE WHEN f.outcome != 'present' THEN f.size END), 0), "
        "COALESCE(SUM(CASE WHEN f.outcome = 'present' THEN f.size END), 0) "
        "FROM (SELECT * FROM insertions ORDER BY id DESC LIMIT ?) AS i "
        "LEFT JOIN files AS f ON f.insertion = i.id GROUP BY i.id ORDER BY i.id DESC");
    query.bind(1, static_cast<std::int64_t>(most));
    std::vector<Listed> listed;
    while (query.step()) {
        // Read by position, so the order here must follow the SELECT list.
        Listed row{query.integer(0), QFile::decodeName(bytes(query.text(1))), bytes(query.text(2)),
                   bytes(query.text(3)), bytes(query.text(4)), bytes(query.text(5)),
                   bytes(query.text(6)), bytes(query.text(7)), bytes(query.text(8)),
                   query.integer(9)};
        row.copied = query.integer(10);
        row.beside = query.integer(11);
        row.present = query.integer(12);
        row.bytes_copied = query.integer(13);
        row.bytes_present = query.integer(14);
        listed.push_back(std::move(row));
    }
    return listed;
}

// Returns the files in the order they were added; an unknown id gives an empty list.
std::vector<CopiedFile> Catalog::files_of(std::int64_t insertion)
{
    sqlite::Statement query = db_.prepare(
        "SELECT stored, route, size, modified_ns, sha256, outcome FROM files WHERE insertion = ? ORDER BY id");
    query.bind(1, insertion);
    std::vector<CopiedFile> files;
    while (query.step())
        files.push_back({query.text(0), query.text(1), static_cast<std::uint64_t>(query.integer(2)),
                         query.integer(3), query.text(4), record_format::outcome_of(QByteArray::fromStdString(query.text(5)))});
    return files;
}
