#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace devlift {

class HistoryBudget;

// The history cannot be opened, read or written; the message says which
// file and what SQLite answered.
class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection to one database file, used by one thread at a time.
class SqliteDatabase {
 public:
  // Opens (and creates) the file. Raises HistoryError.
  explicit SqliteDatabase(const std::string& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs fixed SQL text without parameters (schema, pragmas). Raises HistoryError.
  void Execute(const char* sql);
  // The same for one statement run often (BEGIN, COMMIT): kept prepared.
  void ExecuteKept(const char* sql);
  int64_t LastInsertId() const;
  // Rows the last INSERT, UPDATE or DELETE changed.
  int64_t Changes() const;
  const std::string& Path() const { return path_; }
  sqlite3* Handle() const { return db_; }
  // From now on a busy file is waited for only as long as budget allows, in
  // place of the fixed time-out; budget outlives the connection, or its use
  // ends first with WaitWithin(nullptr), which brings the fixed time-out back.
  void WaitWithin(HistoryBudget* budget);
  // Raises HistoryError naming the file, what was done and SQLite's message.
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  friend class SqliteStatement;
  // A job writes the same few statements many times: each is parsed once and
  // kept here, reset, between uses.
  sqlite3_stmt* TakePrepared(const char* sql);
  void GiveBack(sqlite3_stmt* statement);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

// A prepared statement; values are only ever bound, never spliced into SQL.
class SqliteStatement {
 public:
  SqliteStatement(SqliteDatabase& db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  // Parameters count from 1.
  SqliteStatement& Bind(int index, const std::string& value);
  SqliteStatement& Bind(int index, int64_t value);
  // Steps once: true while a row is there. Raises HistoryError.
  bool Step();
  // Steps to the end (an INSERT or UPDATE).
  void Run();
  std::string Text(int column) const;
  int64_t Integer(int column) const;

 private:
  SqliteDatabase& db_;
  sqlite3_stmt* statement_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when left by an exception.
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void Commit();

 private:
  SqliteDatabase& db_;
  bool open_ = true;
};

}  // namespace devlift
