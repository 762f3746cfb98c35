#include "history/SqliteDatabase.h"

#include <algorithm>

#include <sqlite3.h>

#include "history/HistoryBudget.h"

namespace devlift {

namespace {

// Other processes and a fleet's threads write the same file: a writer waits
// this long for the lock before the write counts as failed.
constexpr int kBusyTimeoutMs = 10000;

// Statements kept prepared on one connection at most; the history's own are fewer.
constexpr size_t kMaxPrepared = 32;

// SQLite's busy handler: short sleeps, each paid from the budget.
int WaitFromBudget(void* budget, int count) {
  const auto step = std::chrono::milliseconds(std::min(1 + count, 25));
  return static_cast<HistoryBudget*>(budget)->Wait(step) ? 1 : 0;
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::string& path) : path_(path) {
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw HistoryError("Cannot open the history " + path + ": " + message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

void SqliteDatabase::WaitWithin(HistoryBudget* budget) {
  if (budget)
    sqlite3_busy_handler(db_, WaitFromBudget, budget);
  else
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
}

SqliteDatabase::~SqliteDatabase() {
  // A connection with statements left open does not close.
  for (const auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

sqlite3_stmt* SqliteDatabase::TakePrepared(const char* sql) {
  // Taken out while in use: the same text run again meanwhile gets its own.
  if (const auto kept = prepared_.find(sql); kept != prepared_.end()) {
    sqlite3_stmt* statement = kept->second;
    prepared_.erase(kept);
    return statement;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) Fail("read");
  return statement;
}

void SqliteDatabase::GiveBack(sqlite3_stmt* statement) {
  // Reset ends the statement's read or write, and no value stays bound for the next use.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (prepared_.size() >= kMaxPrepared || !prepared_.emplace(sqlite3_sql(statement), statement).second)
    sqlite3_finalize(statement);
}

void SqliteDatabase::Fail(const std::string& what) const {
  throw HistoryError("Cannot " + what + " the history " + path_ + ": " + sqlite3_errmsg(db_));
}

void SqliteDatabase::Execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("write");
}

void SqliteDatabase::ExecuteKept(const char* sql) {
  struct Kept {
    SqliteDatabase& db;
    sqlite3_stmt* statement;
    ~Kept() { db.GiveBack(statement); }
  } kept{*this, TakePrepared(sql)};
  // Failed before the statement is given back, so the message is still SQLite's.
  const int code = sqlite3_step(kept.statement);
  if (code != SQLITE_DONE && code != SQLITE_ROW) Fail("write");
}

int64_t SqliteDatabase::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int64_t SqliteDatabase::Changes() const { return sqlite3_changes64(db_); }

SqliteStatement::SqliteStatement(SqliteDatabase& db, const char* sql) : db_(db), statement_(db.TakePrepared(sql)) {}

SqliteStatement::~SqliteStatement() { db_.GiveBack(statement_); }

SqliteStatement& SqliteStatement::Bind(int index, const std::string& value) {
  if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    db_.Fail("write");
  return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) db_.Fail("write");
  return *this;
}

bool SqliteStatement::Step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  db_.Fail(sqlite3_stmt_readonly(statement_) ? "read" : "write");
}

void SqliteStatement::Run() {
  while (Step()) {
  }
}

std::string SqliteStatement::Text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  if (!text) return "";
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

int64_t SqliteStatement::Integer(int column) const { return sqlite3_column_int64(statement_, column); }

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) { db_.ExecuteKept("BEGIN IMMEDIATE"); }

SqliteTransaction::~SqliteTransaction() {
  if (open_) sqlite3_exec(db_.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void SqliteTransaction::Commit() {
  db_.ExecuteKept("COMMIT");
  open_ = false;
}

}  // namespace devlift
