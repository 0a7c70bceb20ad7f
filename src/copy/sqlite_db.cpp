/*
 * Wraps SQLite's C interface so that destructors release the handles and failures to open,
 * prepare, bind or step throw Error. A Database owns the connection and prepares Statements, which
 * borrow it; a Statement is bound, stepped, read by column and reset for the next round. A
 * WriteTransaction brackets such work and rolls back unless commit() succeeded.
 */
#include "copy/sqlite_db.h"

#include <sqlite3.h>

namespace sqlite {

namespace {

[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw Error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

Database::Database(const std::string& path, int busy_ms)
{
    const int code = sqlite3_open_v2(path.c_str(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails. Its message is copied before the
        // close frees it, and the close happens here because a constructor that throws gets no
        // destructor call.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("cannot open " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, busy_ms);
    sqlite3_extended_result_codes(db_, 1);
}

Database::~Database()
{
    // Statements have to be gone by now: sqlite3_close refuses while one is not finalized.
    sqlite3_close(db_);
}

void Database::run(const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw Error(text);
    }
}

Statement Database::prepare(const std::string& sql)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
        fail(db_, "cannot prepare a statement");
    return Statement(db_, statement);
}

std::int64_t Database::last_row() const
{
    return sqlite3_last_insert_rowid(db_);
}

bool Database::in_transaction() const
{
    return sqlite3_get_autocommit(db_) == 0;
}

Statement::Statement(Statement&& other) noexcept : db_(other.db_), statement_(other.statement_)
{
    // Leaves one owner; finalizing the null left behind does nothing.
    other.statement_ = nullptr;
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

void Statement::check(int code, const char* what) const
{
    if (code != SQLITE_OK)
        fail(db_, what);
}

Statement& Statement::bind(int at, std::int64_t value)
{
    check(sqlite3_bind_int64(statement_, at, value), "cannot bind a number");
    return *this;
}

Statement& Statement::bind(int at, const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may go away before the step.
    // Positions count from 1.
    check(sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT),
          "cannot bind a text");
    return *this;
}

Statement& Statement::bind_blob(int at, const std::string& bytes)
{
    // Never a null blob: an empty value is a zero-length one.
    check(sqlite3_bind_blob(statement_, at, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT),
          "cannot bind bytes");
    return *this;
}

Statement& Statement::bind_null(int at)
{
    check(sqlite3_bind_null(statement_, at), "cannot bind null");
    return *this;
}

bool Statement::step()
{
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    fail(db_, "a statement failed");
}

void Statement::run()
{
    while (step()) {
    }
    reset();
}

void Statement::reset()
{
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string Statement::text(int column) const
{
    // The length comes from SQLite, so zero bytes inside a value survive. NULL and a zero-length
    // blob both end as an empty string; is_null() tells them apart.
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

bool Statement::is_null(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

WriteTransaction::WriteTransaction(Database& db) : db_(db)
{
    // Takes the write lock now, so waiting for another writer happens here and not halfway through
    // the work.
    db_.run("BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction()
{
    // Still true after a COMMIT that threw. A rollback error is swallowed, as an exception leaving
    // a destructor would end the program.
    if (open_) {
        try {
            db_.run("ROLLBACK");
        } catch (const Error&) {
        }
    }
}

void WriteTransaction::commit()
{
    db_.run("COMMIT");
    open_ = false;
}

}  // namespace sqlite
