#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A thin hold on libsqlite3: the connection and each statement are freed
// with their owner, and every failure is a SqliteError with SQLite's own
// message.
namespace sqlite {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement;

class Database {
public:
    // Opens (creating when missing) the database at `path` (UTF-8).
    // `busy_ms`: how long a statement waits for another connection's
    // write lock before it fails.
    Database(const std::string& path, int busy_ms);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Runs one or more statements without results.
    void run(const std::string& sql);
    Statement prepare(const std::string& sql);
    std::int64_t last_row() const;
    // Whether a transaction is open on this connection.
    bool in_transaction() const;

    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// One prepared statement; bind positions count from 1.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int at, std::int64_t value);
    Statement& bind(int at, const std::string& text);       // as text (UTF-8)
    Statement& bind_blob(int at, const std::string& bytes);  // as bytes, any value
    Statement& bind_null(int at);
    // The next row: true while there is one.
    bool step();
    // Runs a statement without results to its end.
    void run();
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;   // text or bytes, as stored
    bool is_null(int column) const;

private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    void check(int code, const char* what) const;
    sqlite3* db_;
    sqlite3_stmt* statement_;
};

// BEGIN IMMEDIATE on construction: this connection is the one writer until
// commit(); a transaction not committed is rolled back.
class WriteTransaction {
public:
    explicit WriteTransaction(Database& db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;
    void commit();

private:
    Database& db_;
    bool open_ = true;
};

}  // namespace sqlite
